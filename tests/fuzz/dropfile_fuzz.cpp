// Fuzzes the DOOR.SYS, DORINFOn.DEF and DOOR32.SYS readers with arbitrary file contents.
#include <cstdint>

#include "doorkit/drop_file.h"
#include "platform/files.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzResetDoor();
  if (size == 0) return 0;
  static const char* const kNames[] = {"DORINFO1.DEF", "DOOR.SYS", "DOOR32.SYS", "DORINFO1.DEF"};
  std::string path = FuzzHome() + kNames[data[0] & 3];
  platformWriteFileBytes(path, data + 1, static_cast<int>(size - 1));
  doorReadDropFile(ShortString(path));
  return 0;
}
