// Character sets: the CP437 and Windows-1252 tables, strict UTF-8, the plain
// forms of characters a set lacks, and the caller's set.
#include "util/charset.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "util/text_helpers.h"

// The single shared record of the caller's set; CharsetReset puts back the CP437 default from the
// header.
CharsetState charsetState;

void CharsetReset() { charsetState = CharsetState{}; }
void SetCallerCharset(Charset set) { charsetState.caller = set; }
Charset CallerCharset() { return charsetState.caller; }

// On an unknown name, false is returned and set is left as the caller had it.
bool CharsetFromName(std::string_view name, Charset& set) {
  if (EqualsIgnoreCase(name, "ASCII")) set = Charset::kAscii;
  else if (EqualsIgnoreCase(name, "CP437")) set = Charset::kCp437;
  else if (EqualsIgnoreCase(name, "UTF8") || EqualsIgnoreCase(name, "UTF-8")) set = Charset::kUtf8;
  else return false;
  return true;
}

const char* CharsetName(Charset set) {
  switch (set) {
    case Charset::kAscii: return "ASCII";
    case Charset::kCp437: return "CP437";
    case Charset::kUtf8: return "UTF-8";
  }
  // Reached only by a value outside the three enumerators.
  return "?";
}

// CP437's glyphs for 0x00-0x1F and 0x80-0xFF (0x20-0x7E are ASCII, 0x7F is the house).
static constexpr uint16_t kCp437Low[32] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
// Indexed by byte minus 0x80, so 0x82 gives U+00E9.
static constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// b & 0x7F and b & 0x1F keep each index inside its table. Bytes 0x20-0x7E are their own code
// points, and 0x7F maps to U+2302.
uint32_t Cp437ToUnicode(uint8_t b) {
  if (b >= 0x80) return kCp437High[b & 0x7F];
  if (b >= 0x20) return b == 0x7F ? 0x2302 : b;
  return kCp437Low[b & 0x1F];
}

// The sendable CP437 bytes (0x80-0xFE) sorted by code point, for the way back.
struct Cp437Entry {
  uint16_t cp;
  uint8_t byte;
};
// Built at compile time from the first 127 high entries (bytes 0x80-0xFE). 0xFF is left out so it
// is never produced, and sorting by code point allows the binary search in UnicodeToCp437.
static constexpr std::array<Cp437Entry, 127> kCp437ByCodePoint = [] {
  std::array<Cp437Entry, 127> t{};
  for (int i = 0; i < 127; ++i) t[i] = {kCp437High[i], static_cast<uint8_t>(0x80 + i)};
  std::sort(t.begin(), t.end(), [](const Cp437Entry& a, const Cp437Entry& b) { return a.cp < b.cp; });
  return t;
}();

// Printable ASCII maps straight across. Anything else must be found in the sorted high table, so a
// code point such as U+263A, which CP437 draws at 0x01, gives -1 rather than a control byte. For
// example, U+00E9 is found and gives 0x82.
int UnicodeToCp437(uint32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return static_cast<int>(cp);
  auto it = std::lower_bound(kCp437ByCodePoint.begin(), kCp437ByCodePoint.end(), cp,
                             [](const Cp437Entry& e, uint32_t v) { return e.cp < v; });
  if (it != kCp437ByCodePoint.end() && it->cp == cp) return it->byte;
  return -1;
}

static constexpr uint16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Only 0x80-0x9F go through the table; every other byte is taken as the Latin-1 code point of the
// same value.
uint32_t Windows1252ToUnicode(uint8_t b) {
  if (b >= 0x80 && b < 0xA0) return kWindows1252High[b - 0x80];
  return b;
}

int Utf8SequenceLength(uint8_t lead) {
  if (lead < 0x80) return 1;
  // C0 and C1 could only begin overlong forms, and F5 and above would exceed U+10FFFF, so both
  // return 0.
  if (lead < 0xC2) return 0;  // continuation bytes and the overlong leads C0, C1
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 0;
}

// There is no range check here; EncodeForCharset filters surrogates and values above U+10FFFF
// first. For example, U+00E9 becomes 0xC0|3 = C3 followed by 0x80|0x29 = A9.
int Utf8Encode(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// The code point of the valid UTF-8 sequence of n bytes at p, or -1.
static int32_t DecodeUtf8Sequence(const uint8_t* p, int n) {
  // 0x7F >> n keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four.
  uint32_t cp = p[0] & (0x7F >> n);
  for (int i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // The smallest value each length may carry. E0 80 80 decodes to 0, which is below 0x800, so that
  // overlong form is refused; surrogates and anything past U+10FFFF are refused too.
  static constexpr uint32_t kShortest[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kShortest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return static_cast<int32_t>(cp);
}

// p[0] is read before any length check, so pos must already be inside s.
uint32_t DecodeIrcChar(std::string_view s, size_t& pos) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data()) + pos;
  int n = Utf8SequenceLength(p[0]);
  if (n == 1) {
    ++pos;
    return p[0];
  }
  // The length check comes before decoding, so a sequence cut off by the end of s is never read
  // past it.
  if (n > 1 && static_cast<size_t>(n) <= s.size() - pos) {
    int32_t cp = DecodeUtf8Sequence(p, n);
    if (cp >= 0) {
      pos += n;
      return static_cast<uint32_t>(cp);
    }
  }
  // An invalid or cut-off sequence advances by its lead byte only, so each following continuation
  // byte is then read alone as Windows-1252. For example, a lone E9 becomes U+00E9.
  ++pos;
  return Windows1252ToUnicode(p[0]);
}

// Closest plain ASCII forms of characters, sorted by code point: Latin letters
// without their marks, typographic punctuation, a few symbols.
struct PlainForm {
  uint16_t cp;
  char text[4];
};
// This table must stay sorted by cp for the lower_bound in PlainFormOf. Each text is at most three
// characters, so it fits in char[4] with its terminator.
static constexpr PlainForm kPlainForms[] = {
    {0x00A0, " "}, {0x00A1, "!"}, {0x00A2, "c"}, {0x00A3, "L"}, {0x00A4, "?"}, {0x00A5, "Y"},
    {0x00A6, "|"}, {0x00A7, "S"}, {0x00A8, "\""}, {0x00A9, "(c)"}, {0x00AA, "a"}, {0x00AB, "<<"},
    {0x00AC, "-"}, {0x00AD, "-"}, {0x00AE, "(R)"}, {0x00AF, "-"}, {0x00B0, "o"}, {0x00B1, "+-"},
    {0x00B2, "2"}, {0x00B3, "3"}, {0x00B4, "'"}, {0x00B5, "u"}, {0x00B6, "P"}, {0x00B7, "."},
    {0x00B8, ","}, {0x00B9, "1"}, {0x00BA, "o"}, {0x00BB, ">>"}, {0x00BC, "1/4"}, {0x00BD, "1/2"},
    {0x00BE, "3/4"}, {0x00BF, "?"}, {0x00C0, "A"}, {0x00C1, "A"}, {0x00C2, "A"}, {0x00C3, "A"},
    {0x00C4, "A"}, {0x00C5, "A"}, {0x00C6, "AE"}, {0x00C7, "C"}, {0x00C8, "E"}, {0x00C9, "E"},
    {0x00CA, "E"}, {0x00CB, "E"}, {0x00CC, "I"}, {0x00CD, "I"}, {0x00CE, "I"}, {0x00CF, "I"},
    {0x00D0, "D"}, {0x00D1, "N"}, {0x00D2, "O"}, {0x00D3, "O"}, {0x00D4, "O"}, {0x00D5, "O"},
    {0x00D6, "O"}, {0x00D7, "x"}, {0x00D8, "O"}, {0x00D9, "U"}, {0x00DA, "U"}, {0x00DB, "U"},
    {0x00DC, "U"}, {0x00DD, "Y"}, {0x00DE, "Th"}, {0x00DF, "ss"}, {0x00E0, "a"}, {0x00E1, "a"},
    {0x00E2, "a"}, {0x00E3, "a"}, {0x00E4, "a"}, {0x00E5, "a"}, {0x00E6, "ae"}, {0x00E7, "c"},
    {0x00E8, "e"}, {0x00E9, "e"}, {0x00EA, "e"}, {0x00EB, "e"}, {0x00EC, "i"}, {0x00ED, "i"},
    {0x00EE, "i"}, {0x00EF, "i"}, {0x00F0, "d"}, {0x00F1, "n"}, {0x00F2, "o"}, {0x00F3, "o"},
    {0x00F4, "o"}, {0x00F5, "o"}, {0x00F6, "o"}, {0x00F7, "/"}, {0x00F8, "o"}, {0x00F9, "u"},
    {0x00FA, "u"}, {0x00FB, "u"}, {0x00FC, "u"}, {0x00FD, "y"}, {0x00FE, "th"}, {0x00FF, "y"},
    {0x0100, "A"}, {0x0101, "a"}, {0x0102, "A"}, {0x0103, "a"}, {0x0104, "A"}, {0x0105, "a"},
    {0x0106, "C"}, {0x0107, "c"}, {0x0108, "C"}, {0x0109, "c"}, {0x010A, "C"}, {0x010B, "c"},
    {0x010C, "C"}, {0x010D, "c"}, {0x010E, "D"}, {0x010F, "d"}, {0x0110, "D"}, {0x0111, "d"},
    {0x0112, "E"}, {0x0113, "e"}, {0x0114, "E"}, {0x0115, "e"}, {0x0116, "E"}, {0x0117, "e"},
    {0x0118, "E"}, {0x0119, "e"}, {0x011A, "E"}, {0x011B, "e"}, {0x011C, "G"}, {0x011D, "g"},
    {0x011E, "G"}, {0x011F, "g"}, {0x0120, "G"}, {0x0121, "g"}, {0x0122, "G"}, {0x0123, "g"},
    {0x0124, "H"}, {0x0125, "h"}, {0x0126, "H"}, {0x0127, "h"}, {0x0128, "I"}, {0x0129, "i"},
    {0x012A, "I"}, {0x012B, "i"}, {0x012C, "I"}, {0x012D, "i"}, {0x012E, "I"}, {0x012F, "i"},
    {0x0130, "I"}, {0x0131, "i"}, {0x0132, "IJ"}, {0x0133, "ij"}, {0x0134, "J"}, {0x0135, "j"},
    {0x0136, "K"}, {0x0137, "k"}, {0x0138, "k"}, {0x0139, "L"}, {0x013A, "l"}, {0x013B, "L"},
    {0x013C, "l"}, {0x013D, "L"}, {0x013E, "l"}, {0x013F, "L"}, {0x0140, "l"}, {0x0141, "L"},
    {0x0142, "l"}, {0x0143, "N"}, {0x0144, "n"}, {0x0145, "N"}, {0x0146, "n"}, {0x0147, "N"},
    {0x0148, "n"}, {0x0149, "'n"}, {0x014A, "N"}, {0x014B, "n"}, {0x014C, "O"}, {0x014D, "o"},
    {0x014E, "O"}, {0x014F, "o"}, {0x0150, "O"}, {0x0151, "o"}, {0x0152, "OE"}, {0x0153, "oe"},
    {0x0154, "R"}, {0x0155, "r"}, {0x0156, "R"}, {0x0157, "r"}, {0x0158, "R"}, {0x0159, "r"},
    {0x015A, "S"}, {0x015B, "s"}, {0x015C, "S"}, {0x015D, "s"}, {0x015E, "S"}, {0x015F, "s"},
    {0x0160, "S"}, {0x0161, "s"}, {0x0162, "T"}, {0x0163, "t"}, {0x0164, "T"}, {0x0165, "t"},
    {0x0166, "T"}, {0x0167, "t"}, {0x0168, "U"}, {0x0169, "u"}, {0x016A, "U"}, {0x016B, "u"},
    {0x016C, "U"}, {0x016D, "u"}, {0x016E, "U"}, {0x016F, "u"}, {0x0170, "U"}, {0x0171, "u"},
    {0x0172, "U"}, {0x0173, "u"}, {0x0174, "W"}, {0x0175, "w"}, {0x0176, "Y"}, {0x0177, "y"},
    {0x0178, "Y"}, {0x0179, "Z"}, {0x017A, "z"}, {0x017B, "Z"}, {0x017C, "z"}, {0x017D, "Z"},
    {0x017E, "z"}, {0x017F, "s"}, {0x0180, "b"}, {0x0192, "f"}, {0x01A0, "O"}, {0x01A1, "o"},
    {0x01AF, "U"}, {0x01B0, "u"}, {0x01CD, "A"}, {0x01CE, "a"}, {0x01CF, "I"}, {0x01D0, "i"},
    {0x01D1, "O"}, {0x01D2, "o"}, {0x01D3, "U"}, {0x01D4, "u"}, {0x01D5, "U"}, {0x01D6, "u"},
    {0x01D7, "U"}, {0x01D8, "u"}, {0x01D9, "U"}, {0x01DA, "u"}, {0x01DB, "U"}, {0x01DC, "u"},
    {0x01DE, "A"}, {0x01DF, "a"}, {0x01E0, "A"}, {0x01E1, "a"}, {0x01E6, "G"}, {0x01E7, "g"},
    {0x01E8, "K"}, {0x01E9, "k"}, {0x01EA, "O"}, {0x01EB, "o"}, {0x01EC, "O"}, {0x01ED, "o"},
    {0x01F0, "j"}, {0x01F4, "G"}, {0x01F5, "g"}, {0x01F8, "N"}, {0x01F9, "n"}, {0x01FA, "A"},
    {0x01FB, "a"}, {0x0200, "A"}, {0x0201, "a"}, {0x0202, "A"}, {0x0203, "a"}, {0x0204, "E"},
    {0x0205, "e"}, {0x0206, "E"}, {0x0207, "e"}, {0x0208, "I"}, {0x0209, "i"}, {0x020A, "I"},
    {0x020B, "i"}, {0x020C, "O"}, {0x020D, "o"}, {0x020E, "O"}, {0x020F, "o"}, {0x0210, "R"},
    {0x0211, "r"}, {0x0212, "R"}, {0x0213, "r"}, {0x0214, "U"}, {0x0215, "u"}, {0x0216, "U"},
    {0x0217, "u"}, {0x0218, "S"}, {0x0219, "s"}, {0x021A, "T"}, {0x021B, "t"}, {0x021E, "H"},
    {0x021F, "h"}, {0x0226, "A"}, {0x0227, "a"}, {0x0228, "E"}, {0x0229, "e"}, {0x022A, "O"},
    {0x022B, "o"}, {0x022C, "O"}, {0x022D, "o"}, {0x022E, "O"}, {0x022F, "o"}, {0x0230, "O"},
    {0x0231, "o"}, {0x0232, "Y"}, {0x0233, "y"}, {0x02C6, "^"}, {0x02DC, "~"}, {0x2010, "-"},
    {0x2011, "-"}, {0x2012, "-"}, {0x2013, "-"}, {0x2014, "-"}, {0x2015, "-"}, {0x2018, "'"},
    {0x2019, "'"}, {0x201A, "'"}, {0x201B, "'"}, {0x201C, "\""}, {0x201D, "\""}, {0x201E, "\""},
    {0x201F, "\""}, {0x2020, "+"}, {0x2021, "+"}, {0x2022, "*"}, {0x2026, "..."}, {0x2030, "%"},
    {0x2032, "'"}, {0x2033, "\""}, {0x2039, "<"}, {0x203A, ">"}, {0x203C, "!!"}, {0x2044, "/"},
    {0x20A7, "Pts"}, {0x20AC, "E"}, {0x2122, "TM"}, {0x2190, "<-"}, {0x2191, "^"}, {0x2192, "->"},
    {0x2193, "v"}, {0x2194, "<->"}, {0x2212, "-"}, {0x2219, "."}, {0x221E, "oo"}, {0x2248, "~"},
    {0x2260, "!="}, {0x2261, "="}, {0x2264, "<="}, {0x2265, ">="}, {0x25A0, "#"}, {0x263A, ":)"},
    {0x263B, ":)"}, {0x2665, "<3"},
};

// In box drawing, the listed single, heavy, dashed and double lines become "-" or "|", and every
// other character of that range becomes "+". Blocks and shades become "#". Everything else needs
// an exact table entry, and nullptr means there is none.
static const char* PlainFormOf(uint32_t cp) {
  if (cp >= 0x2500 && cp <= 0x257F) {  // box drawing: lines and corners
    static constexpr uint32_t kHorizontal[] = {0x2500, 0x2501, 0x2504, 0x2505, 0x2508, 0x2509, 0x254C, 0x254D, 0x2550};
    static constexpr uint32_t kVertical[] = {0x2502, 0x2503, 0x2506, 0x2507, 0x250A, 0x250B, 0x254E, 0x254F, 0x2551};
    for (uint32_t h : kHorizontal) if (cp == h) return "-";
    for (uint32_t v : kVertical) if (cp == v) return "|";
    return "+";
  }
  if (cp >= 0x2580 && cp <= 0x259F) return "#";  // blocks and shades
  auto it = std::lower_bound(std::begin(kPlainForms), std::end(kPlainForms), cp,
                             [](const PlainForm& e, uint32_t v) { return e.cp < v; });
  if (it != std::end(kPlainForms) && it->cp == cp) return it->text;
  return nullptr;
}

// The steps run in order: printable ASCII, then controls, then direct UTF-8, then the CP437 byte,
// then the plain form, then "?". For U+2026, UTF-8 writes E2 80 A6, while CP437 has no byte for
// it, so both CP437 and ASCII get "...".
int EncodeForCharset(uint32_t cp, Charset set, char* out) {
  if (cp >= 0x20 && cp < 0x7F) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0xA0) {  // C0 and C1 controls, DEL
    out[0] = cp == '\t' ? ' ' : '?';
    return 1;
  }
  // Only the UTF-8 set can carry an arbitrary code point; the other two fall through to the table
  // lookups.
  if (set == Charset::kUtf8) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out[0] = '?';
      return 1;
    }
    return Utf8Encode(cp, out);
  }
  if (set == Charset::kCp437) {
    int b = UnicodeToCp437(cp);
    if (b >= 0) {
      out[0] = static_cast<char>(b);
      return 1;
    }
  }
  const char* plain = PlainFormOf(cp);
  if (!plain) plain = "?";
  int n = 0;
  // The cap keeps any plain form within the out buffer the header promises.
  while (plain[n] && n < kCharsetMaxBytes) {
    out[n] = plain[n];
    ++n;
  }
  return n;
}

// Outside UTF-8, the input must be exactly one byte. Bytes 0x80 and above are read as CP437 glyphs
// even in the ASCII set, while controls and 0x7F stay as raw key codes.
uint32_t TypedCharToUnicode(std::string_view bytes, Charset set) {
  if (bytes.empty()) return kReplacementChar;
  uint8_t lead = static_cast<uint8_t>(bytes[0]);
  if (set != Charset::kUtf8) {
    if (bytes.size() != 1) return kReplacementChar;
    return lead < 0x20 || lead == 0x7F ? lead : Cp437ToUnicode(lead);
  }
  int n = Utf8SequenceLength(lead);
  // The bytes must form exactly one sequence, so a lone continuation byte, a truncated sequence or
  // trailing extra bytes all give kReplacementChar.
  if (n == 0 || static_cast<size_t>(n) != bytes.size()) return kReplacementChar;
  if (n == 1) return lead;
  int32_t cp = DecodeUtf8Sequence(reinterpret_cast<const uint8_t*>(bytes.data()), n);
  return cp < 0 ? kReplacementChar : static_cast<uint32_t>(cp);
}

// The output is appended, not cleared. Control bytes such as a tab skip the fast path and go
// through EncodeForCharset, so a tab arrives as a space.
void ConvertIrcText(std::string_view in, Charset set, std::string& out) {
  char buf[kCharsetMaxBytes];
  size_t pos = 0;
  while (pos < in.size()) {
    uint8_t b = static_cast<uint8_t>(in[pos]);
    if (b >= 0x20 && b < 0x7F) {  // the common case: plain ASCII
      out.push_back(static_cast<char>(b));
      ++pos;
      continue;
    }
    uint32_t cp = DecodeIrcChar(in, pos);
    out.append(buf, EncodeForCharset(cp, set, buf));
  }
}

// Bytes below 0x80 pass unchanged, controls included. A CP437 caller gets every byte as is, and
// other sets get each high byte's glyph re-encoded.
void ConvertCp437Text(std::string_view in, Charset set, std::string& out) {
  char buf[kCharsetMaxBytes];
  for (char c : in) {
    uint8_t b = static_cast<uint8_t>(c);
    if (b < 0x80 || set == Charset::kCp437) out.push_back(c);
    else out.append(buf, EncodeForCharset(Cp437ToUnicode(b), set, buf));
  }
}

// Code points below 0x80 go out as the same byte, controls included; anything CP437 cannot draw
// becomes "?".
static void PutCell(uint32_t cp, std::string& out) {
  int b = cp < 0x80 ? static_cast<int>(cp) : UnicodeToCp437(cp);
  out.push_back(b < 0 ? '?' : static_cast<char>(b));
}

// The call can be made repeatedly on consecutive pieces of one stream; carry is the only state
// between calls, and it holds at most the three bytes of an unfinished sequence.
void Utf8ToCp437Cells(std::string_view in, Utf8Carry& carry, std::string& out) {
  size_t pos = 0;
  // Complete the character the last call left open.
  if (carry.len > 0) {
    int need = Utf8SequenceLength(static_cast<uint8_t>(carry.bytes[0]));
    // Only continuation bytes are taken. A lead or ASCII byte ends the wait early, and the held
    // bytes are then decoded as they stand, each falling back to a single Windows-1252 byte.
    while (carry.len < need && pos < in.size() && (static_cast<uint8_t>(in[pos]) & 0xC0) == 0x80)
      carry.bytes[carry.len++] = in[pos++];
    // Input ran out before the sequence was complete, so the bytes wait in carry for the next
    // call.
    if (carry.len < need && pos == in.size()) return;  // still open
    std::string_view held(carry.bytes, carry.len);
    for (size_t at = 0; at < held.size();) PutCell(DecodeIrcChar(held, at), out);
    carry.len = 0;
  }
  while (pos < in.size()) {
    uint8_t b = static_cast<uint8_t>(in[pos]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++pos;
      continue;
    }
    int n = Utf8SequenceLength(b);
    size_t left = in.size() - pos;
    // Here left is below n and n is at most 4, so the kept bytes always fit in carry.
    if (n > 1 && static_cast<size_t>(n) > left) {
      // Keep an unfinished sequence whose bytes so far are right.
      bool prefix = true;
      // A non-continuation byte inside the tail means the sequence can never complete, so it is
      // decoded now instead of being kept.
      for (size_t k = 1; k < left; ++k) prefix = prefix && (static_cast<uint8_t>(in[pos + k]) & 0xC0) == 0x80;
      if (prefix) {
        std::memcpy(carry.bytes, in.data() + pos, left);
        carry.len = static_cast<uint8_t>(left);
        return;
      }
    }
    // Bytes that cannot start a sequence, and broken sequences, are handled by DecodeIrcChar,
    // which consumes one byte.
    PutCell(DecodeIrcChar(in, pos), out);
  }
}
