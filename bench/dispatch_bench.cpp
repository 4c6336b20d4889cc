// The server-line path: DispatchReceived over a realistic mix of channel
// messages, joins, parts, numerics and CTCP, in 512-byte receives.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "doorkit/door_data.h"
#include "irc/irc_state.h"
#include "irc/reception.h"
#include "platform/console.h"
#include "session/irc_session.h"
#include "util/charset.h"

namespace {

// Ten kinds of line; `formatted` puts UTF-8 text with colour codes into the
// channel messages, topic and notice.
std::vector<std::string> MakeReceives(int& lines, bool formatted = false) {
  // The plain and coloured sets list the same ten kinds of line in the same order. The two
  // benchmarks therefore differ only in the text being dispatched, not in the mix of commands.
  const char* plain[] = {
      ":alice!al@host.example.org PRIVMSG #chat :hello everyone, how is it going today?\r\n",
      ":bob!bob@10.0.0.7 PRIVMSG #chat :not bad, just reading the news on the BBS\r\n",
      ":carol!c@users.example.net JOIN :#chat\r\n",
      ":dave!d@dialup.example.com PART #chat :see you\r\n",
      ":irc.example.net 353 Palaver = #chat :@alice bob +carol dave erin frank\r\n",
      ":irc.example.net 366 Palaver #chat :End of /NAMES list.\r\n",
      ":erin!e@host PRIVMSG #chat :\x01""ACTION waves\x01\r\n",
      ":frank!f@host PRIVMSG #chat :a somewhat longer line of chat text that goes on for a while to be realistic\r\n",
      ":irc.example.net 332 Palaver #chat :Welcome to the chat channel of the example BBS\r\n",
      ":grace!g@host NOTICE #chat :channel notice\r\n",
  };
  const char* coloured[] = {
      ":alice!al@host.example.org PRIVMSG #chat :\x03" "04Gr\xC3\xBC\xC3\x9F" "e\x03 everyone, \x02how\x02 is it going?\r\n",
      ":bob!bob@10.0.0.7 PRIVMSG #chat :not bad, just reading the \xE2\x80\x9Cnews\xE2\x80\x9D on the BBS\r\n",
      ":carol!c@users.example.net JOIN :#chat\r\n",
      ":dave!d@dialup.example.com PART #chat :see you\r\n",
      ":irc.example.net 353 Palaver = #chat :@alice bob +carol dave erin frank\r\n",
      ":irc.example.net 366 Palaver #chat :End of /NAMES list.\r\n",
      ":erin!e@host PRIVMSG #chat :\x01""ACTION waves \xE2\x95\x94\xE2\x95\x90\x01\r\n",
      ":frank!f@host PRIVMSG #chat :\x03" "12,01a somewhat longer line of caf\xC3\xA9 text\x0f that goes on \x1D" "for a while\x1D\r\n",
      ":irc.example.net 332 Palaver #chat :\x02Welcome\x02 to the chat channel of the \x03" "09\xC3\xA9xample BBS\r\n",
      ":grace!g@host NOTICE #chat :channel notice \xE2\x82\xAC\r\n",
  };
  const char* const* mix = formatted ? coloured : plain;
  std::string stream;
  lines = 0;
  // The 2000 lines cycle through the ten kinds with i % 10, so each kind appears 200 times.
  // `lines` ends at 2000 and is the divisor for both per-line counters.
  for (int i = 0; i < 2000; ++i) {
    stream += mix[i % 10];
    ++lines;
  }
  std::vector<std::string> receives;
  // The stream is cut every 512 bytes without regard to line ends, so most receives end inside a
  // line and the next one starts with its rest. For example, a 600-byte stream would give one
  // receive of 512 bytes and one of 88.
  for (size_t pos = 0; pos < stream.size(); pos += 512) receives.push_back(stream.substr(pos, 512));
  return receives;
}

// Puts the console, door kit and IRC session into a known local state before each benchmark. The
// nickname Palaver and channel #chat match the recipient and target used in the sample lines.
void SetUpDoor() {
  conReset(80, 25);
  doorKit = DoorKitState{};
  doorKit.LocalMode = true;
  doorKit.data.UserTerm = 1;
  session.irc.nickname = "Palaver";
  session.irc.channel = "#chat";
  irc.serverSocket = -1;
  // Writing a zero into the first byte empties carryOver as a C string, so no partial line from an
  // earlier run is prepended.
  irc.carryOver[0] = 0;
}

void BM_DispatchReceived(benchmark::State& state) {
  SetUpDoor();
  int lines = 0;
  std::vector<std::string> receives = MakeReceives(lines);
  // One untimed pass over every receive comes first, so one-off setup work and allocations made by
  // the first lines are not counted.
  for (const auto& r : receives) DispatchReceived(r.c_str());  // warm up
  // The replacement global operator new bumps benchAllocations. The difference across the timed
  // loop, divided by the lines dispatched, gives allocations per line.
  size_t before = benchAllocations;
  int64_t total = 0;
  for (auto _ : state) {
    // Passing the returned size to DoNotOptimize keeps the compiler from discarding the call as
    // unused.
    for (const auto& r : receives) benchmark::DoNotOptimize(DispatchReceived(r.c_str()).size());
    total += lines;
  }
  // kIsRate makes the library divide the line total by elapsed time, giving lines per second.
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
  // The `total ? total : 1` guard avoids a division by zero when the loop ran no iterations.
  state.counters["allocs/line"] = static_cast<double>(benchAllocations - before) / static_cast<double>(total ? total : 1);
}
BENCHMARK(BM_DispatchReceived);

// The same with UTF-8 text and formatting codes converted for a CP437 caller.
void BM_DispatchReceivedFormatted(benchmark::State& state) {
  SetUpDoor();
  doorKit.ansiEnabled = true;
  // Unlike the plain benchmark, ANSI output is on and the caller charset is CP437, and the
  // coloured line set is used.
  SetCallerCharset(Charset::kCp437);
  int lines = 0;
  std::vector<std::string> receives = MakeReceives(lines, true);
  for (const auto& r : receives) DispatchReceived(r.c_str());  // warm up
  size_t before = benchAllocations;
  int64_t total = 0;
  for (auto _ : state) {
    for (const auto& r : receives) benchmark::DoNotOptimize(DispatchReceived(r.c_str()).size());
    total += lines;
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
  state.counters["allocs/line"] = static_cast<double>(benchAllocations - before) / static_cast<double>(total ? total : 1);
}
BENCHMARK(BM_DispatchReceivedFormatted);

}  // namespace
