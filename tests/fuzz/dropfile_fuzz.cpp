// Fuzzes the DOOR.SYS and DORINFOn.DEF readers with arbitrary file contents.
#include <cstdint>

#include "doorkit/drop_file.h"
#include "platform/files.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzResetDoor();
  if (size == 0) return 0;
  std::string path = FuzzHome() + ((data[0] & 1) ? "DOOR.SYS" : "DORINFO1.DEF");
  platformWriteFileBytes(path, data + 1, static_cast<int>(size - 1));
  doorReadDropFile(ShortString(path));
  return 0;
}
