// Keys from the caller's bytes and the sysop's scan codes.
#include "doorkit/key_decoder.h"

KeyDecoderState keyDecoder;

static constexpr char kEsc = 27;
static constexpr int32_t kNumberCap = 9999;  // longer numbers name no key we know

// PC scan codes of the local keyboard's editing keys.
static constexpr uint8_t kScanHome = 71, kScanUp = 72, kScanLeft = 75, kScanRight = 77, kScanEnd = 79,
                         kScanDown = 80, kScanDelete = 83;

void keyDecoderReset() { keyDecoder = KeyDecoderState{}; }

static Key Make(KeyKind kind, char byte = 0) { return Key{kind, byte}; }

// A byte outside any sequence.
static Key Plain(char byte) {
  switch (byte) {
    case 13: return Make(KeyKind::kEnter);
    case 8:
    case 127: return Make(KeyKind::kBackspace);  // Linux terminals send DEL for backspace
    case 9: return Make(KeyKind::kTab);
    case 16: return Make(KeyKind::kHistoryBack);
    case 14: return Make(KeyKind::kHistoryForward);
    default: break;
  }
  // Other control bytes (0, LF, ...) would not take a column on the caller's
  // row: they never enter the line.
  if (static_cast<unsigned char>(byte) < 0x20) return Make(KeyKind::kNone);
  return Make(KeyKind::kCharacter, byte);
}

static KeyKind LetterKey(char c) {
  switch (c) {
    case 'A': return KeyKind::kUp;
    case 'B': return KeyKind::kDown;
    case 'C': return KeyKind::kRight;
    case 'D': return KeyKind::kLeft;
    case 'H': return KeyKind::kHome;
    case 'F': return KeyKind::kEnd;
    default: return KeyKind::kNone;
  }
}

static KeyKind TildeKey(int32_t number) {
  switch (number) {
    case 1:
    case 7: return KeyKind::kHome;
    case 3: return KeyKind::kDelete;
    case 4:
    case 8: return KeyKind::kEnd;
    default: return KeyKind::kNone;  // Insert, page keys, function keys
  }
}

static KeyKind ScanKey(uint8_t scan) {
  switch (scan) {
    case kScanHome: return KeyKind::kHome;
    case kScanUp: return KeyKind::kUp;
    case kScanLeft: return KeyKind::kLeft;
    case kScanRight: return KeyKind::kRight;
    case kScanEnd: return KeyKind::kEnd;
    case kScanDown: return KeyKind::kDown;
    case kScanDelete: return KeyKind::kDelete;
    default: return KeyKind::kNone;
  }
}

static bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 127; }

// Writes `k` unless it is no key; returns the new count.
static int Put(Key out[2], int n, Key k) {
  if (k.kind != KeyKind::kNone) out[n++] = k;
  return n;
}

static int Ground(char byte, bool local, int64_t nowMs, Key out[2], int n) {
  KeyDecoderState& d = keyDecoder;
  if (local && byte == 0) {
    d.phase = DecoderPhase::kLocalScan;
    return n;
  }
  if (byte == kEsc) {
    // The local keyboard has already waited for the rest of its sequences.
    if (local) return Put(out, n, Make(KeyKind::kEscape));
    d.phase = DecoderPhase::kEscape;
    d.escapeAtMs = nowMs;
    return n;
  }
  return Put(out, n, Plain(byte));
}

int keyFeed(char byte, bool local, int64_t nowMs, Key out[2]) {
  KeyDecoderState& d = keyDecoder;
  DecoderPhase phase = d.phase;
  d.phase = DecoderPhase::kGround;
  switch (phase) {
    case DecoderPhase::kGround: return Ground(byte, local, nowMs, out, 0);
    case DecoderPhase::kLocalScan: return Put(out, 0, Make(ScanKey(static_cast<uint8_t>(byte))));
    case DecoderPhase::kEscape:
      if (byte == '[' || byte == 'O') {
        d.phase = byte == '[' ? DecoderPhase::kCsi : DecoderPhase::kSs3;
        d.number = -1;
        d.pastNumber = false;
        return 0;
      }
      // ESC and anything else: the ESC key, then that byte as it comes.
      return Ground(byte, local, nowMs, out, Put(out, 0, Make(KeyKind::kEscape)));
    case DecoderPhase::kCsi:
      if (byte >= '0' && byte <= '9') {
        if (!d.pastNumber) d.number = d.number < 0 ? byte - '0' : (d.number * 10 + (byte - '0'));
        if (d.number > kNumberCap) d.number = kNumberCap;
        d.phase = DecoderPhase::kCsi;
        return 0;
      }
      if (byte == '[' && d.number < 0 && !d.pastNumber) {  // the Linux console's F1-F5: ESC [ [ letter
        d.phase = DecoderPhase::kCsiBracket;
        return 0;
      }
      if (byte >= 0x20 && byte <= 0x3f) {  // more parameters (modifiers) and intermediates
        if (byte == ';') d.pastNumber = true;
        d.phase = DecoderPhase::kCsi;
        return 0;
      }
      if (byte >= 0x40 && byte <= 0x7e) return Put(out, 0, Make(byte == '~' ? TildeKey(d.number) : LetterKey(byte)));
      break;  // a control byte breaks the sequence
    case DecoderPhase::kCsiBracket:
      if (!IsControl(byte)) return 0;
      break;
    case DecoderPhase::kSs3:
      if (!IsControl(byte)) return Put(out, 0, Make(LetterKey(byte)));
      break;
  }
  // A broken sequence is dropped; the byte that broke it counts on its own.
  return Ground(byte, local, nowMs, out, 0);
}

bool keyExpire(int64_t nowMs, Key& out) {
  KeyDecoderState& d = keyDecoder;
  if (d.phase == DecoderPhase::kGround || d.phase == DecoderPhase::kLocalScan) return false;
  if (nowMs - d.escapeAtMs < kLoneEscapeMs) return false;
  bool lone = d.phase == DecoderPhase::kEscape;
  d.phase = DecoderPhase::kGround;
  if (lone) out = Make(KeyKind::kEscape);
  return lone;
}

int32_t keyDueMs(int64_t nowMs) {
  const KeyDecoderState& d = keyDecoder;
  if (d.phase == DecoderPhase::kGround || d.phase == DecoderPhase::kLocalScan) return -1;
  int64_t left = d.escapeAtMs + kLoneEscapeMs - nowMs;
  return left < 0 ? 0 : static_cast<int32_t>(left);
}
