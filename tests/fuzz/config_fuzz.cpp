// Fuzzes the PALAVER.CFG reader with arbitrary file contents.
#include <cstdint>

#include "platform/files.h"
#include "session/config.h"
#include "tests/fuzz/fuzz_common.h"

// Writes everything after the first byte as PALAVER.CFG in the fuzz home and reads it back, with
// the first byte's lowest bit choosing local or remote mode.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzResetDoor();
  config = ConfigState{};
  if (size == 0) return 0;
  doorKit.LocalMode = data[0] & 1;
  platformWriteFileBytes(FuzzHome() + "PALAVER.CFG", data + 1, static_cast<int>(size - 1));
  ReadConfig();
  return 0;
}
