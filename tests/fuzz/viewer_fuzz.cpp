// Fuzzes the sectioned-file viewer: arbitrary file contents browsed with a
// fixed answer and enough ENTER keys to get through every prompt.
#include <cstdint>
#include <string>

#include "doorkit/paging.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzResetDoor();
  if (size == 0) return 0;
  std::string path = FuzzHome() + "VIEW.HLP";
  platformWriteFileBytes(path, data + 1, static_cast<int>(size - 1));
  kbdReset();
  std::string keys(1, static_cast<char>('0' + data[0] % 10));
  keys += '\r';
  keys += std::string(size * 2 + 64, '\r');
  kbdPush(keys);
  ViewSectionedFile(ShortString(path), ShortString("Paragraph: "));
  kbdReset();
  return 0;
}
