// IRC formatting codes to ANSI attributes and IRC characters to the caller's
// set, over a whole display in one pass.
#include "irc/formatting.h"

#include <array>
#include <cstring>

#include "doorkit/output.h"

namespace {

constexpr char kEsc = '\x1b';
constexpr char kBold = '\x02';
constexpr char kColour = '\x03';
constexpr char kHexColour = '\x04';
constexpr char kReset = '\x0f';
constexpr char kMonospace = '\x11';
constexpr char kReverse = '\x16';
constexpr char kItalics = '\x1d';
constexpr char kStrikethrough = '\x1e';
constexpr char kUnderline = '\x1f';
constexpr int kDefaultIrcColour = 99;

// The 16 PC colours as a VGA card draws them.
constexpr uint32_t kPcRgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
// IRC colours 0-15 as PC colours: white, black, navy, green, red, maroon,
// purple, orange, yellow, lime, teal, cyan, royal blue, pink, grey, silver.
constexpr uint8_t kIrcBasePc[16] = {15, 0, 1, 2, 12, 4, 5, 6, 14, 10, 3, 11, 9, 13, 8, 7};
// IRC colours 16-98: six rows of twelve hues, then a grey ramp.
constexpr uint32_t kIrcExtendedRgb[83] = {
    0x470000, 0x472100, 0x474700, 0x324700, 0x004700, 0x00472C, 0x004747, 0x002747, 0x000047, 0x2E0047, 0x470047, 0x47002A,
    0x740000, 0x743A00, 0x747400, 0x517400, 0x007400, 0x007449, 0x007474, 0x004074, 0x000074, 0x4B0074, 0x740074, 0x740045,
    0xB50000, 0xB56300, 0xB5B500, 0x7DB500, 0x00B500, 0x00B571, 0x00B5B5, 0x0063B5, 0x0000B5, 0x7500B5, 0xB500B5, 0xB5006B,
    0xFF0000, 0xFF8C00, 0xFFFF00, 0xB2FF00, 0x00FF00, 0x00FFA0, 0x00FFFF, 0x008CFF, 0x0000FF, 0xA500FF, 0xFF00FF, 0xFF0098,
    0xFF5959, 0xFFB459, 0xFFFF71, 0xCFFF60, 0x6FFF6F, 0x65FFC9, 0x6DFFFF, 0x59B4FF, 0x5959FF, 0xC459FF, 0xFF66FF, 0xFF59BC,
    0xFF9C9C, 0xFFD39C, 0xFFFF9C, 0xE2FF9C, 0x9CFF9C, 0x9CFFDB, 0x9CFFFF, 0x9CD3FF, 0x9C9CFF, 0xDC9CFF, 0xFF9CFF, 0xFF94D3,
    0x000000, 0x131313, 0x282828, 0x363636, 0x4D4D4D, 0x656565, 0x818181, 0x9F9F9F, 0xBCBCBC, 0xE2E2E2, 0xFFFFFF};

constexpr int NearestPc(uint32_t rgb) {
  int best = 0;
  int32_t bestDistance = INT32_MAX;
  for (int i = 0; i < 16; ++i) {
    int32_t d = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      int32_t a = static_cast<int32_t>((rgb >> shift) & 0xFF), b = static_cast<int32_t>((kPcRgb[i] >> shift) & 0xFF);
      d += (a - b) * (a - b);
    }
    if (d < bestDistance) bestDistance = d, best = i;
  }
  return best;
}

constexpr std::array<uint8_t, 99> kIrcToPc = [] {
  std::array<uint8_t, 99> t{};
  for (int i = 0; i < 16; ++i) t[i] = kIrcBasePc[i];
  for (int i = 16; i < 99; ++i) t[i] = static_cast<uint8_t>(NearestPc(kIrcExtendedRgb[i - 16]));
  return t;
}();

// What the text looks like, in one word so that pens compare and copy at
// once: the PC colours (bits 0-3 foreground, 4-7 background) and the
// attributes IRC can switch.
using Pen = uint32_t;
constexpr Pen kFgMask = 0x0F, kBgMask = 0xF0;
constexpr Pen kBoldBit = 1u << 8, kItalicsBit = 1u << 9, kUnderlineBit = 1u << 10, kStrikeBit = 1u << 11,
              kReverseBit = 1u << 12;
constexpr Pen kPlainPen = 0x07;  // light grey on black, no attributes

constexpr uint8_t Fg(Pen p) { return p & kFgMask; }
constexpr uint8_t Bg(Pen p) { return (p & kBgMask) >> 4; }
constexpr Pen WithFg(Pen p, unsigned fg) { return (p & ~kFgMask) | (fg & 15); }
constexpr Pen WithBg(Pen p, unsigned bg) { return (p & ~kBgMask) | ((bg & 15) << 4); }

// One pass over a display.
struct Converter {
  std::string_view in;
  size_t pos = 0;
  Charset set;
  bool ansi;
  std::string& out;
  std::string_view baseSequence;  // the door's latest colour sequence
  Pen base = kPlainPen;           // the pen it sets
  Pen pen = kPlainPen;            // the pen the text asks for
  Pen shown = kPlainPen;          // the pen the caller's terminal has
  std::string_view parsedSequence;  // the last door sequence read that clears first ...
  Pen parsedPen = kPlainPen;        // ... and the pen it sets
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The pen a door colour sequence ("ESC [ 0 ; 1 ; 37 ; 40 m") leaves.
Pen ReadDoorSequence(std::string_view params, Pen p) {
  int value = 0;
  bool any = false;
  for (size_t i = 0; i <= params.size(); ++i) {
    if (i < params.size() && IsDigit(params[i])) {
      value = value * 10 + (params[i] - '0');
      any = true;
      continue;
    }
    if (!any || value == 0) {
      p = kPlainPen;
    } else if (value == 1) {
      p |= 0x08;
    } else if (value == 5) {
      p |= 0x80;
    } else if (value >= 30 && value <= 37) {
      p = WithFg(p, (Fg(p) & 8) | pcToAnsi[value - 30]);
    } else if (value >= 40 && value <= 47) {
      p = WithBg(p, (Bg(p) & 8) | pcToAnsi[value - 40]);
    }
    value = 0;
    any = false;
  }
  return p;
}

// An ANSI colour parameter (30-47).
void PutNumber(std::string& out, int n) {
  out += static_cast<char>('0' + n / 10);
  out += static_cast<char>('0' + n % 10);
}

// The whole pen as one sequence, in the door's own form; never blink, so the
// background is always one of the eight normal colours.
void PutPen(Converter& c, Pen p) {
  uint8_t fg = Fg(p), bg = Bg(p) & 7;
  if (p & kReverseBit) fg = bg, bg = Fg(p) & 7;
  if (p & kBoldBit) fg |= 8;
  std::string& out = c.out;
  out += "\x1b[0;";
  out += fg > 7 ? '1' : '2';
  if (p & kItalicsBit) out += ";3";
  if (p & kUnderlineBit) out += ";4";
  if (p & kStrikeBit) out += ";9";
  out += ';';
  PutNumber(out, 30 + pcToAnsi[fg & 7]);
  out += ';';
  PutNumber(out, 40 + pcToAnsi[bg]);
  out += 'm';
}

// A sequence that clears every attribute before it sets its own.
bool StartsWithReset(std::string_view s) { return s.starts_with("\x1b[0;") || s.starts_with("\x1b[0m"); }

// Back to the door's colour: its own sequence, after a full reset when that
// sequence leaves attributes standing.
void PutBase(Converter& c) {
  std::string_view s = c.baseSequence;
  if (!StartsWithReset(s)) c.out += "\x1b[0m";
  c.out += s;
}

// Brings the terminal to the pen the text asks for, just before text.
void Settle(Converter& c) {
  if (c.pen == c.shown) return;
  if (c.pen == c.base) PutBase(c);
  else PutPen(c, c.pen);
  c.shown = c.pen;
}

// Up to two decimal digits at pos; -1 without one.
int ReadColourNumber(Converter& c) {
  if (c.pos >= c.in.size() || !IsDigit(c.in[c.pos])) return -1;
  int n = c.in[c.pos++] - '0';
  if (c.pos < c.in.size() && IsDigit(c.in[c.pos])) n = n * 10 + (c.in[c.pos++] - '0');
  return n;
}

// Six hex digits at pos; -1 without them.
int32_t ReadRgb(Converter& c) {
  if (c.in.size() - c.pos < 6) return -1;
  int32_t rgb = 0;
  for (size_t i = 0; i < 6; ++i) {
    int h = HexValue(c.in[c.pos + i]);
    if (h < 0) return -1;
    rgb = rgb * 16 + h;
  }
  c.pos += 6;
  return rgb;
}

void SetColour(Converter& c, int pc, bool background) {
  if (background) c.pen = WithBg(c.pen, pc < 0 ? Bg(c.base) : static_cast<unsigned>(pc));
  else c.pen = WithFg(c.pen, pc < 0 ? Fg(c.base) : static_cast<unsigned>(pc));
}

// 0x03 [fg[,bg]]: one or two digits each; a comma without a digit after it is text.
void ReadColour(Converter& c) {
  int fg = ReadColourNumber(c);
  if (fg < 0) {  // the code alone ends the colours
    c.pen = (c.pen & ~(kFgMask | kBgMask)) | (c.base & (kFgMask | kBgMask));
    return;
  }
  SetColour(c, IrcColourToPc(fg), false);
  if (c.pos + 1 < c.in.size() && c.in[c.pos] == ',' && IsDigit(c.in[c.pos + 1])) {
    ++c.pos;
    SetColour(c, IrcColourToPc(ReadColourNumber(c)), true);
  }
}

// 0x04 [RRGGBB[,RRGGBB]].
void ReadHexColour(Converter& c) {
  int32_t fg = ReadRgb(c);
  if (fg < 0) {
    c.pen = (c.pen & ~(kFgMask | kBgMask)) | (c.base & (kFgMask | kBgMask));
    return;
  }
  SetColour(c, RgbToPc(static_cast<uint32_t>(fg)), false);
  if (c.pos < c.in.size() && c.in[c.pos] == ',') {
    size_t comma = c.pos++;
    int32_t bg = ReadRgb(c);
    if (bg < 0) c.pos = comma;
    else SetColour(c, RgbToPc(static_cast<uint32_t>(bg)), true);
  }
}

bool IsFormattingCode(char b) {
  switch (b) {
    case kBold: case kColour: case kHexColour: case kReset: case kMonospace:
    case kReverse: case kItalics: case kStrikethrough: case kUnderline:
      return true;
    default:
      return false;
  }
}

// The formatting code `code`, its digits from pos on.
void ReadCode(Converter& c, char code) {
  switch (code) {
    case kBold: c.pen ^= kBoldBit; break;
    case kColour: ReadColour(c); break;
    case kHexColour: ReadHexColour(c); break;
    case kReset: c.pen = c.base; break;
    case kReverse: c.pen ^= kReverseBit; break;
    case kItalics: c.pen ^= kItalicsBit; break;
    case kStrikethrough: c.pen ^= kStrikeBit; break;
    case kUnderline: c.pen ^= kUnderlineBit; break;
    default: break;  // monospace: every character cell is fixed-width already
  }
}

// The door's own sequence at pos (an ESC): copied whole; a colour becomes the new base.
void CopyDoorSequence(Converter& c) {
  size_t start = c.pos++;
  if (c.pos < c.in.size() && c.in[c.pos] == '[') {
    ++c.pos;
    while (c.pos < c.in.size() && !(c.in[c.pos] >= 0x40 && c.in[c.pos] <= 0x7e)) ++c.pos;
    if (c.pos < c.in.size()) ++c.pos;
  }
  std::string_view seq = c.in.substr(start, c.pos - start);
  if (seq.size() >= 3 && seq.back() == 'm') {
    // Attributes of a formatted run must not outlive it into the door's colour.
    Pen from = c.shown;
    if (c.shown != c.base && !StartsWithReset(seq)) {
      c.out += "\x1b[0m";
      from = kPlainPen;
    }
    // The door repeats a few sequences that clear first: each is read once.
    if (StartsWithReset(seq) && seq == c.parsedSequence) {
      c.base = c.parsedPen;
    } else {
      c.base = ReadDoorSequence(seq.substr(2, seq.size() - 3), from);
      if (StartsWithReset(seq)) c.parsedSequence = seq, c.parsedPen = c.base;
    }
    c.baseSequence = seq;
    c.pen = c.shown = c.base;
  }
  c.out += seq;
}

}  // namespace

int IrcColourToPc(int ircColour) {
  if (ircColour < 0 || ircColour >= kDefaultIrcColour) return -1;
  return kIrcToPc[ircColour];
}

int RgbToPc(uint32_t rgb) { return NearestPc(rgb); }

// Bytes that may pass as they are: printable ASCII, and CR and LF (checked for pairs).
constexpr std::array<bool, 256> kPassing = [] {
  std::array<bool, 256> t{};
  for (int b = 0x20; b < 0x7f; ++b) t[b] = true;
  t['\r'] = t['\n'] = true;
  return t;
}();

constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;

// Whether any of eight bytes lies outside printable ASCII (0x20-0x7E); may
// also say so for a clean word after a dirty one, never the other way.
static bool AnyOutsidePrintable(uint64_t x) {
  bool below = ((x - kOnes * 0x20) & ~x & kHighs) != 0;
  bool above = (((x + kOnes * (127 - 0x7E)) | x) & kHighs) != 0;
  return below || above;
}

// Where the run of printable ASCII that starts at pos ends.
static size_t PlainRunEnd(std::string_view d, size_t pos) {
  const char* p = d.data();
  size_t n = d.size();
  while (n - pos >= 8) {
    uint64_t x;
    std::memcpy(&x, p + pos, 8);
    if (AnyOutsidePrintable(x)) break;
    pos += 8;
  }
  while (pos < n && p[pos] >= 0x20 && p[pos] < 0x7f) ++pos;
  return pos;
}

bool DisplayPassesUnchanged(std::string_view d, bool ansi) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(d.data());
  size_t n = d.size();
  size_t i = 0;
  // Eight bytes at a time while none is below 0x20 or above 0x7E.
  while (i < n) {
    if (n - i >= 8) {
      uint64_t x;
      std::memcpy(&x, p + i, 8);
      if (!AnyOutsidePrintable(x)) {
        i += 8;
        continue;
      }
    }
    for (size_t end = n - i >= 8 ? i + 8 : n; i < end; ++i) {
      unsigned char b = p[i];
      if (kPassing[b]) {
        if (b == '\r' && (i + 1 == n || p[i + 1] != '\n')) return false;
        if (b == '\n' && (i == 0 || p[i - 1] != '\r')) return false;
        continue;
      }
      if (b != kEsc || !ansi) return false;
    }
  }
  return true;
}

void ConvertIrcDisplay(std::string_view display, Charset set, bool ansi, std::string& out) {
  if (DisplayPassesUnchanged(display, ansi)) {
    out.append(display);
    return;
  }
  Converter c{display, 0, set, ansi, out, {}, kPlainPen, kPlainPen, kPlainPen, {}, kPlainPen};
  char buf[kCharsetMaxBytes];
  while (c.pos < display.size()) {
    // The common case first: a run of plain ASCII text.
    size_t run = PlainRunEnd(display, c.pos);
    if (run > c.pos) {
      if (ansi && c.pen != c.shown) Settle(c);
      out.append(display.data() + c.pos, run - c.pos);
      c.pos = run;
      continue;
    }
    char b = display[c.pos];
    if (b == kEsc && ansi) {
      CopyDoorSequence(c);
    } else if (b == '\r' && c.pos + 1 < display.size() && display[c.pos + 1] == '\n') {
      // A message's formatting ends with its line.
      c.pen = c.base;
      if (ansi && c.shown != c.base) {
        PutBase(c);
        c.shown = c.base;
      }
      out += "\r\n";
      c.pos += 2;
    } else if (IsFormattingCode(b)) {
      ++c.pos;
      ReadCode(c, b);
    } else {
      uint32_t cp = DecodeIrcChar(display, c.pos);
      if (ansi && c.pen != c.shown) Settle(c);
      out.append(buf, EncodeForCharset(cp, set, buf));
    }
  }
  if (ansi && c.shown != c.base) PutBase(c);
}
