// Fuzzes the telnet decoder: the input is cut where its first byte says, and
// the output of every cut must stay within the bounds the line's buffers rely on.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "doorkit/telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t step = data[0] % 16 + 1;
  const uint8_t* in = data + 1;
  size_t n = size - 1;
  TelnetDecoder d;
  uint8_t offers[16];
  if (data[0] & 0x80) telnetOffers(d, offers);
  std::vector<uint8_t> out(step), reply(static_cast<size_t>(telnetReplyRoom(static_cast<int>(step))));
  size_t total = 0;
  for (size_t at = 0; at < n; at += step) {
    int piece = static_cast<int>(n - at < step ? n - at : step);
    int dataLen = -1, replyLen = -1;
    telnetDecode(d, in + at, piece, out.data(), dataLen, reply.data(), replyLen);
    if (dataLen < 0 || dataLen > piece || replyLen < 0 || replyLen > telnetReplyRoom(piece)) std::abort();
    total += static_cast<size_t>(dataLen);
  }
  if (total > n) std::abort();
  std::vector<uint8_t> encoded(2 * n);
  if (telnetEncode(in, static_cast<int>(n), encoded.data()) > static_cast<int>(2 * n)) std::abort();
  return 0;
}
