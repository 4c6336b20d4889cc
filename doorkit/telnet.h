// Telnet on the caller's line: the decoder that keeps commands and option
// negotiation away from the typed text, the door's option offers and
// answers, and IAC doubling on output. The decoder works on any split of
// the stream across reads.
#pragma once

#include <cstdint>

inline constexpr uint8_t kTelnetIac = 255;
inline constexpr uint8_t kTelnetDont = 254;
inline constexpr uint8_t kTelnetDo = 253;
inline constexpr uint8_t kTelnetWont = 252;
inline constexpr uint8_t kTelnetWill = 251;
inline constexpr uint8_t kTelnetSb = 250;
inline constexpr uint8_t kTelnetSe = 240;
inline constexpr uint8_t kOptBinary = 0;
inline constexpr uint8_t kOptEcho = 1;
inline constexpr uint8_t kOptSuppressGoAhead = 3;

// Where the decoder stands in the byte stream.
enum TelnetPhase : uint8_t { TelnetData, TelnetCommand, TelnetOption, TelnetSub, TelnetSubIac };

// Each side of each option: off, asked for and not yet answered, or on.
enum TelnetOptionState : uint8_t { OptionOff, OptionAsked, OptionOn };

struct TelnetDecoder {
  TelnetPhase phase = TelnetData;
  uint8_t verb = 0;          // WILL/WONT/DO/DONT awaiting its option byte
  bool afterCr = false;      // the last data byte was CR: a NUL or LF after it goes
  TelnetOptionState us[256] = {};    // options the door performs
  TelnetOptionState them[256] = {};  // options the client performs
};

// Every reply the decoder makes to n input bytes fits in this many bytes: an
// option byte can complete a command begun in an earlier read.
inline constexpr int telnetReplyRoom(int n) { return 3 * n; }

// Decodes n received bytes: data bytes go to `data` (at most n), answers to
// the client's negotiation to `reply` (at most telnetReplyRoom(n)).
void telnetDecode(TelnetDecoder& d, const uint8_t* in, int n, uint8_t* data, int& dataLen, uint8_t* reply,
                  int& replyLen);
// The door's opening offers (WILL ECHO, WILL SUPPRESS-GO-AHEAD, binary both
// ways), marking them asked; returns the byte count (at most 15).
int telnetOffers(TelnetDecoder& d, uint8_t* out);
// Copies n bytes doubling each 0xFF; `out` holds 2n bytes. Returns its length.
int telnetEncode(const uint8_t* in, int n, uint8_t* out);

// The caller's line in telnet mode: which handle, its decoder and the typed
// bytes decoded but not yet read.
inline constexpr int kTelnetQueueSize = 1024;
struct TelnetLine {
  bool on = false;
  int32_t handle = -1;
  TelnetDecoder decoder;
  uint8_t queue[kTelnetQueueSize] = {};
  int queued = 0;
};
extern TelnetLine telnetLine;

// Turns telnet on for a handle and sends the door's offers.
void telnetStart(int32_t handle);
void telnetStop();
bool telnetOn(int32_t handle);
// Reads what the line holds now through the decoder, answering negotiation.
// Returns 0 or the line's error code.
int telnetFill();
// Takes up to n decoded bytes; returns how many.
int telnetTake(uint8_t* out, int n);
// Writes bytes with 0xFF doubled; written counts input bytes sent whole.
int telnetWrite(const uint8_t* buf, int n, int& written);
