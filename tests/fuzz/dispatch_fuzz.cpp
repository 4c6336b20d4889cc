// Fuzzes reception: arbitrary server bytes in receives of varying size, the
// carry-over between them, and every formatter behind the dispatcher.
#include <cstdint>
#include <cstring>

#include "irc/reception.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzResetDoor();
  irc.carryOver[0] = 0;
  if (size == 0) return 0;
  size_t chunk = data[0] % 64 + 1;
  if (data[0] & 0x80) chunk = 512;
  char receive[1024];
  for (size_t pos = 1; pos < size; pos += chunk) {
    size_t n = size - pos < chunk ? size - pos : chunk;
    std::memcpy(receive, data + pos, n);
    receive[n] = 0;
    DispatchReceived(receive);
  }
  return 0;
}
