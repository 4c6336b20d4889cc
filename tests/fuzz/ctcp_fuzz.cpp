// Fuzzes the CTCP reader with arbitrary query texts.
#include <cstdint>
#include <string_view>

#include "irc/ctcp.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzResetDoor();
  HandleCtcpQuery(ShortString("sender"), std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
