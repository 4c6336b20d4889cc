// Fuzzes the local ANSI interpreter: any bytes, split anywhere, must leave
// the cursor inside the window and the sequence buffer bounded.
#include <cstdint>
#include <cstdlib>

#include "doorkit/ansi_local.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzResetDoor();
  ansiLocal = AnsiLocalState{};
  if (size == 0) return 0;
  doorKit.ansiEnabled = data[0] & 0x80;
  size_t chunk = data[0] % 32 + 1;
  for (size_t pos = 1; pos < size; pos += chunk) {
    size_t n = size - pos < chunk ? size - pos : chunk;
    ansiLocalWrite(ShortString(std::string_view(reinterpret_cast<const char*>(data + pos), n)));
    if (console.cursorX < console.winLeft || console.cursorX > console.winRight ||
        console.cursorY < console.winTop || console.cursorY > console.winBottom)
      std::abort();
  }
  return 0;
}
