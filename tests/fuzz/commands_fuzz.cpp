// Fuzzes the command interpreter with arbitrary typed lines (no server, no
// help file, server changes refused so nothing waits for a key).
#include <cstdint>
#include <string_view>

#include "irc/commands.h"
#include "session/config.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzResetDoor();
  session.homeDirectory = "/nonexistent/";
  config = ConfigState{};
  config.allowServerChange = false;
  irc.serverReplied = size > 0 && (data[0] & 1);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!text.empty()) text.remove_prefix(1);
  ShortString line(text);
  if (line.empty()) return 0;
  irc.typedLineCopy = line;
  InterpretUserLine(line);
  return 0;
}
