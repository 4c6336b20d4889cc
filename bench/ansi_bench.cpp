// The local ANSI interpreter and the in-memory console: coloured chat text
// rendered locally, in bytes per second.
#include <benchmark/benchmark.h>

#include <string>

#include "doorkit/ansi_local.h"
#include "doorkit/door_data.h"
#include "doorkit/output.h"
#include "platform/console.h"

namespace {

void BM_AnsiLocalWrite(benchmark::State& state) {
  conReset(80, 25);
  doorKit = DoorKitState{};
  doorKit.ansiEnabled = true;
  ansiLocal = AnsiLocalState{};
  ShortString line = ansiAttr(13) + "<alice> " + ansiAttr(7) +
                     "hello everyone, this is a line of chat as the sysop sees it\r\n";
  int64_t bytes = 0;
  for (auto _ : state) {
    ansiLocalWrite(line);
    bytes += line.size();
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_AnsiLocalWrite);

}  // namespace
