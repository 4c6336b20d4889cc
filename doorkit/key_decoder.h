// Keys from bytes: the caller's terminal sends cursor keys as ESC sequences
// (ESC [ ..., ESC O ...), the sysop's keyboard as 0 and a PC scan code. Both
// become the same editing keys; sequences may arrive split across reads, and
// an ESC that nothing follows for a short while is the ESC key itself.
#pragma once

#include <cstdint>

enum class KeyKind : uint8_t {
  kNone,
  kCharacter,  // `byte` is a byte of text
  kEnter,
  kBackspace,
  kDelete,
  kEscape,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kUp,
  kDown,
  kTab,
  kHistoryBack,     // Ctrl-P
  kHistoryForward,  // Ctrl-N
};

struct Key {
  KeyKind kind = KeyKind::kNone;
  char byte = 0;
};

// How long an ESC waits for the rest of a sequence before it counts alone.
inline constexpr int kLoneEscapeMs = 100;

enum class DecoderPhase : uint8_t { kGround, kEscape, kCsi, kCsiBracket, kSs3, kLocalScan };

struct KeyDecoderState {
  DecoderPhase phase = DecoderPhase::kGround;
  int64_t escapeAtMs = 0;  // when the ESC that opened the pending sequence came
  int32_t number = -1;     // first numeric parameter of a CSI sequence, -1 none yet
  bool pastNumber = false; // a ";" ended the first parameter
};
extern KeyDecoderState keyDecoder;

void keyDecoderReset();
// Takes one byte (`local`: from the sysop's keyboard) read at `nowMs`; writes
// the keys it completes to `out` and returns how many (0 to 2).
int keyFeed(char byte, bool local, int64_t nowMs, Key out[2]);
// Ends a sequence that has waited kLoneEscapeMs with nothing more: a lone
// ESC becomes the ESC key (true, in `out`); a broken sequence is dropped.
// Call it only while no byte is waiting, so a slow reader never splits keys.
bool keyExpire(int64_t nowMs, Key& out);
// Milliseconds until keyExpire has something to do; -1 when nothing is pending.
int32_t keyDueMs(int64_t nowMs);
