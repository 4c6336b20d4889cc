// Character sets: the caller's set (ASCII, CP437 or UTF-8), the CP437 and
// Windows-1252 tables, UTF-8 decoding and encoding, and the conversion of one
// character into the caller's set. Pure functions apart from the caller's set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class Charset : uint8_t { kAscii, kCp437, kUtf8 };

// The caller's set, in one place so a test can reset it.
struct CharsetState {
  Charset caller = Charset::kCp437;
};
extern CharsetState charsetState;

void CharsetReset();
void SetCallerCharset(Charset set);
Charset CallerCharset();

// "ASCII", "CP437" or "UTF8" (and "UTF-8"), any case; false for anything else.
bool CharsetFromName(std::string_view name, Charset& set);
// "ASCII", "CP437" or "UTF-8".
const char* CharsetName(Charset set);

inline constexpr uint32_t kReplacementChar = 0xFFFD;
// Bytes one character may take in the caller's set: a UTF-8 sequence or a
// plain form such as "...".
inline constexpr int kCharsetMaxBytes = 4;

// The full CP437 table: every byte's glyph (0x01-0x1F and 0x7F as drawn on a
// PC screen, 0x00 as U+0000).
uint32_t Cp437ToUnicode(uint8_t b);
// The CP437 byte that draws cp, or -1. Never a byte below 0x20, 0x7F or 0xFF:
// those are control bytes (0xFF is the telnet escape) and not safe to send.
int UnicodeToCp437(uint32_t cp);
// Windows-1252 byte to code point (0x80-0x9F through its table, the rest as
// Latin-1; the five unassigned bytes give their C1 code points).
uint32_t Windows1252ToUnicode(uint8_t b);

// Bytes of the UTF-8 sequence that starts with lead: 1 for ASCII, 2-4 for a
// lead byte, 0 for a continuation byte or a byte that never starts one.
int Utf8SequenceLength(uint8_t lead);
// Writes cp (a scalar value, at most U+10FFFF) as UTF-8; returns the bytes written (1-4).
int Utf8Encode(uint32_t cp, char* out);
// The character of IRC text at s[pos], pos moved past it: a valid UTF-8
// sequence (shortest form, no surrogates) is decoded; any other byte is read
// alone as Windows-1252. pos must be below s.size().
uint32_t DecodeIrcChar(std::string_view s, size_t& pos);

// Writes cp in the set: the character itself where the set has it, otherwise
// its closest plain form (é -> e in ASCII, € -> E, a curly quote -> a straight
// one), otherwise "?". Controls (below U+0020, U+007F-U+009F) become "?", a tab
// a space. Never a byte below 0x20, never more than kCharsetMaxBytes bytes;
// returns the bytes written.
int EncodeForCharset(uint32_t cp, Charset set, char* out);

// A character the caller typed, as a code point: one byte in ASCII or CP437
// (bytes below 0x20 and 0x7F stay as they are, they are keys), a whole UTF-8
// sequence in UTF-8 (kReplacementChar when the bytes are not exactly one valid
// sequence).
uint32_t TypedCharToUnicode(std::string_view bytes, Charset set);

// Whole texts, appended to out: IRC text (UTF-8 or Windows-1252) into the set,
// every character through EncodeForCharset; and CP437 text (the help file) into
// the set, bytes below 0x80 kept as they are (line ends, the file's own codes).
void ConvertIrcText(std::string_view in, Charset set, std::string& out);
void ConvertCp437Text(std::string_view in, Charset set, std::string& out);

// A UTF-8 character split between two writes, kept for the next.
struct Utf8Carry {
  char bytes[kCharsetMaxBytes] = {};
  uint8_t len = 0;
};
// UTF-8 text (what a UTF-8 caller receives) as CP437 screen cells, one byte
// per character ("?" where CP437 has none, bytes below 0x80 kept); an
// incomplete sequence at the end waits in carry for the next call.
void Utf8ToCp437Cells(std::string_view in, Utf8Carry& carry, std::string& out);
