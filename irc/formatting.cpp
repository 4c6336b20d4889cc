// IRC formatting codes to ANSI attributes and IRC characters to the caller's
// set, over a whole display in one pass.
#include "irc/formatting.h"

#include <array>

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

// What the text looks like: PC colours and the attributes IRC can switch.
struct Pen {
  uint8_t fg = 7, bg = 0;
  bool bold = false, italics = false, underline = false, strikethrough = false, reverse = false;
  bool operator==(const Pen&) const = default;
};

// One pass over a display.
struct Converter {
  std::string_view in;
  size_t pos = 0;
  Charset set;
  bool ansi;
  std::string& out;
  std::string_view baseSequence;  // the door's latest colour sequence
  Pen base;                       // the pen it sets
  Pen pen;                        // the pen the text asks for
  Pen shown;                      // the pen the caller's terminal has
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The pen a door colour sequence ("ESC [ 0 ; 1 ; 37 ; 40 m") leaves.
void ReadDoorSequence(std::string_view params, Pen& p) {
  int value = 0;
  bool any = false;
  for (size_t i = 0; i <= params.size(); ++i) {
    if (i < params.size() && IsDigit(params[i])) {
      value = value * 10 + (params[i] - '0');
      any = true;
      continue;
    }
    if (!any || value == 0) {
      p = Pen{};
    } else if (value == 1) {
      p.fg |= 8;
    } else if (value == 5) {
      p.bg |= 8;
    } else if (value >= 30 && value <= 37) {
      p.fg = static_cast<uint8_t>((p.fg & 8) | pcToAnsi[value - 30]);
    } else if (value >= 40 && value <= 47) {
      p.bg = static_cast<uint8_t>((p.bg & 8) | pcToAnsi[value - 40]);
    }
    value = 0;
    any = false;
  }
}

// An ANSI colour parameter (30-47).
void PutNumber(std::string& out, int n) {
  out += static_cast<char>('0' + n / 10);
  out += static_cast<char>('0' + n % 10);
}

// The whole pen as one sequence, in the door's own form; never blink, so the
// background is always one of the eight normal colours.
void PutPen(Converter& c, const Pen& p) {
  uint8_t fg = p.fg, bg = p.bg & 7;
  if (p.reverse) fg = bg, bg = p.fg & 7;
  if (p.bold) fg |= 8;
  std::string& out = c.out;
  out += "\x1b[0;";
  out += fg > 7 ? '1' : '2';
  if (p.italics) out += ";3";
  if (p.underline) out += ";4";
  if (p.strikethrough) out += ";9";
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
  uint8_t& slot = background ? c.pen.bg : c.pen.fg;
  slot = pc < 0 ? (background ? c.base.bg : c.base.fg) : static_cast<uint8_t>(pc);
}

// 0x03 [fg[,bg]]: one or two digits each; a comma without a digit after it is text.
void ReadColour(Converter& c) {
  int fg = ReadColourNumber(c);
  if (fg < 0) {  // the code alone ends the colours
    c.pen.fg = c.base.fg;
    c.pen.bg = c.base.bg;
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
    c.pen.fg = c.base.fg;
    c.pen.bg = c.base.bg;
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
    case kBold: c.pen.bold = !c.pen.bold; break;
    case kColour: ReadColour(c); break;
    case kHexColour: ReadHexColour(c); break;
    case kReset: c.pen = c.base; break;
    case kReverse: c.pen.reverse = !c.pen.reverse; break;
    case kItalics: c.pen.italics = !c.pen.italics; break;
    case kStrikethrough: c.pen.strikethrough = !c.pen.strikethrough; break;
    case kUnderline: c.pen.underline = !c.pen.underline; break;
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
      from = Pen{};
    }
    c.baseSequence = seq;
    c.base = from;
    ReadDoorSequence(seq.substr(2, seq.size() - 3), c.base);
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

void ConvertIrcDisplay(std::string_view display, Charset set, bool ansi, std::string& out) {
  Converter c{display, 0, set, ansi, out, {}, {}, {}, {}};
  char buf[kCharsetMaxBytes];
  while (c.pos < display.size()) {
    // The common case first: a run of plain ASCII text.
    size_t run = c.pos;
    while (run < display.size() && display[run] >= 0x20 && display[run] < 0x7f) ++run;
    if (run > c.pos) {
      if (ansi) Settle(c);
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
      if (ansi) Settle(c);
      out.append(buf, EncodeForCharset(cp, set, buf));
    }
  }
  if (ansi && c.shown != c.base) PutBase(c);
}
