// Telnet on the caller's line: command decoding, option negotiation that never
// loops (each side of an option answers only a change), IAC doubling, and the
// line's queue of decoded typed bytes.
#include "doorkit/telnet.h"

#include <initializer_list>

#include "platform/serial.h"

TelnetLine telnetLine;

namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr uint8_t kNul = 0;

bool weWill(uint8_t option) {
  return option == kOptEcho || option == kOptSuppressGoAhead || option == kOptBinary;
}

bool weAccept(uint8_t option) { return option == kOptSuppressGoAhead || option == kOptBinary; }

void put(uint8_t* reply, int& len, uint8_t verb, uint8_t option) {
  reply[len++] = kTelnetIac;
  reply[len++] = verb;
  reply[len++] = option;
}

// The client asks the door to perform (DO) or stop (DONT) an option.
void answerDoDont(TelnetDecoder& d, bool doIt, uint8_t option, uint8_t* reply, int& len) {
  TelnetOptionState& s = d.us[option];
  if (doIt) {
    if (!weWill(option)) {
      put(reply, len, kTelnetWont, option);
      return;
    }
    if (s == OptionOff) put(reply, len, kTelnetWill, option);
    s = OptionOn;
  } else {
    if (s == OptionOn) put(reply, len, kTelnetWont, option);
    s = OptionOff;
  }
}

// The client offers (WILL) or declines (WONT) to perform an option.
void answerWillWont(TelnetDecoder& d, bool will, uint8_t option, uint8_t* reply, int& len) {
  TelnetOptionState& s = d.them[option];
  if (will) {
    if (!weAccept(option)) {
      put(reply, len, kTelnetDont, option);
      return;
    }
    if (s == OptionOff) put(reply, len, kTelnetDo, option);
    s = OptionOn;
  } else {
    if (s == OptionOn) put(reply, len, kTelnetDont, option);
    s = OptionOff;
  }
}

}  // namespace

void telnetDecode(TelnetDecoder& d, const uint8_t* in, int n, uint8_t* data, int& dataLen, uint8_t* reply,
                  int& replyLen) {
  dataLen = 0;
  replyLen = 0;
  for (int i = 0; i < n; ++i) {
    uint8_t b = in[i];
    switch (d.phase) {
      case TelnetData:
        if (b == kTelnetIac) {
          d.phase = TelnetCommand;
          break;
        }
        // CR NUL and CR LF are one Enter; CR IAC IAC keeps the 0xFF after it.
        if (d.afterCr && (b == kNul || b == kLf)) {
          d.afterCr = false;
          break;
        }
        d.afterCr = b == kCr;
        data[dataLen++] = b;
        break;
      case TelnetCommand:
        if (b == kTelnetIac) {
          d.afterCr = false;
          data[dataLen++] = b;
          d.phase = TelnetData;
        } else if (b >= kTelnetWill) {
          d.verb = b;
          d.phase = TelnetOption;
        } else if (b == kTelnetSb) {
          d.phase = TelnetSub;
        } else {
          d.phase = TelnetData;  // NOP, GA, AYT, a stray SE and the like: nothing for the door
        }
        break;
      case TelnetOption:
        if (d.verb == kTelnetDo || d.verb == kTelnetDont)
          answerDoDont(d, d.verb == kTelnetDo, b, reply, replyLen);
        else
          answerWillWont(d, d.verb == kTelnetWill, b, reply, replyLen);
        d.phase = TelnetData;
        break;
      case TelnetSub:
        if (b == kTelnetIac) d.phase = TelnetSubIac;
        break;
      case TelnetSubIac:
        // IAC SE ends the subnegotiation; IAC IAC is a byte inside it.
        d.phase = b == kTelnetSe ? TelnetData : TelnetSub;
        break;
    }
  }
}

int telnetOffers(TelnetDecoder& d, uint8_t* out) {
  int len = 0;
  for (uint8_t option : {kOptEcho, kOptSuppressGoAhead, kOptBinary}) {
    put(out, len, kTelnetWill, option);
    d.us[option] = OptionAsked;
  }
  for (uint8_t option : {kOptSuppressGoAhead, kOptBinary}) {
    put(out, len, kTelnetDo, option);
    d.them[option] = OptionAsked;
  }
  return len;
}

int telnetEncode(const uint8_t* in, int n, uint8_t* out) {
  int len = 0;
  for (int i = 0; i < n; ++i) {
    out[len++] = in[i];
    if (in[i] == kTelnetIac) out[len++] = kTelnetIac;
  }
  return len;
}

namespace {

// Sends all of a short control or data piece; the line's own error otherwise.
int sendAll(const uint8_t* p, int n) {
  while (n > 0) {
    int written = 0;
    int rc = serialWrite(static_cast<int>(telnetLine.handle), p, n, written);
    if (rc != 0) return rc;
    if (written <= 0) return 0;  // a line that takes nothing now: what is left is dropped
    p += written;
    n -= written;
  }
  return 0;
}

}  // namespace

void telnetStart(int32_t handle) {
  telnetLine = TelnetLine{};
  telnetLine.on = true;
  telnetLine.handle = handle;
  uint8_t offers[16];
  int n = telnetOffers(telnetLine.decoder, offers);
  sendAll(offers, n);
}

void telnetStop() { telnetLine = TelnetLine{}; }

bool telnetOn(int32_t handle) { return telnetLine.on && telnetLine.handle == handle; }

int telnetFill() {
  // Never more raw bytes than the queue has room for: each gives at most one.
  constexpr int kChunk = 256;
  for (;;) {
    int room = kTelnetQueueSize - telnetLine.queued;
    if (room <= 0) return 0;
    uint8_t raw[kChunk];
    int want = room < kChunk ? room : kChunk;
    int got = 0;
    int rc = serialRead(static_cast<int>(telnetLine.handle), raw, want, got);
    if (rc != 0) return rc;
    if (got <= 0) return 0;
    uint8_t reply[telnetReplyRoom(kChunk)];
    int dataLen = 0, replyLen = 0;
    telnetDecode(telnetLine.decoder, raw, got, telnetLine.queue + telnetLine.queued, dataLen, reply, replyLen);
    telnetLine.queued += dataLen;
    if (replyLen > 0) sendAll(reply, replyLen);
    if (got < want) return 0;
  }
}

int telnetTake(uint8_t* out, int n) {
  int take = n < telnetLine.queued ? n : telnetLine.queued;
  for (int i = 0; i < take; ++i) out[i] = telnetLine.queue[i];
  for (int i = take; i < telnetLine.queued; ++i) telnetLine.queue[i - take] = telnetLine.queue[i];
  telnetLine.queued -= take;
  return take;
}

int telnetWrite(const uint8_t* buf, int n, int& written) {
  constexpr int kChunk = 512;
  written = 0;
  while (written < n) {
    int piece = n - written < kChunk ? n - written : kChunk;
    uint8_t encoded[2 * kChunk];
    int len = telnetEncode(buf + written, piece, encoded);
    int rc = sendAll(encoded, len);
    if (rc != 0) return rc;
    written += piece;
  }
  return 0;
}
