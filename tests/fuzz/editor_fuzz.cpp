// Fuzzes the key decoder and the typed-line editor: any bytes from the caller,
// at any pace, in any character set, on rows of any width. The line never
// outgrows its limit, the cursor stays on a character, and the caller's row
// (modelled from the bytes the door writes) always shows the line's window.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "doorkit/line_editor.h"
#include "irc/nick_completion.h"
#include "irc/nick_list.h"
#include "platform/serial.h"
#include "tests/doorkit/row_model.h"
#include "tests/fuzz/fuzz_common.h"
#include "util/charset.h"

static int callerEnd = -1;  // the caller's terminal
static int doorEnd = -1;    // the caller's line as the door has it

static std::string Drain() {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = recv(callerEnd, buf, sizeof buf, MSG_DONTWAIT)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

static void Check(const RowModel& row) {
  const LineEditorState& e = lineEditor;
  std::string_view text = e.text.view();
  if (text.size() > static_cast<size_t>(kTypedLineMax)) std::abort();
  std::vector<size_t> starts;
  for (size_t pos = 0; pos < text.size(); DecodeIrcChar(text, pos)) starts.push_back(pos);
  starts.push_back(text.size());
  size_t cursorIndex = 0;
  while (cursorIndex < starts.size() && starts[cursorIndex] < static_cast<size_t>(e.cursor)) ++cursorIndex;
  if (cursorIndex == starts.size() || starts[cursorIndex] != static_cast<size_t>(e.cursor)) std::abort();
  std::string shown = OneColumnEach(e.row.view());
  if (row.text() != shown || row.column != static_cast<size_t>(e.column)) {
    if (getenv("EDITOR_FUZZ_DEBUG"))
      fprintf(stderr, "model [%s] col %zu; editor [%s] col %d text [%s]\n", row.text().c_str(), row.column,
              shown.c_str(), e.column, std::string(text).c_str());
    std::abort();
  }
  if (e.row.empty()) {
    if (!text.empty()) std::abort();  // a line always shows
    return;
  }
  size_t width = doorKit.doorScrWidth < 2 ? 2 : doorKit.doorScrWidth;
  if (static_cast<size_t>(e.column) > width || cursorIndex + 1 < static_cast<size_t>(e.column)) std::abort();
  size_t first = cursorIndex + 1 - static_cast<size_t>(e.column);
  size_t last = first + width - 1 < starts.size() - 1 ? first + width - 1 : starts.size() - 1;
  if (e.row.view() != text.substr(starts[first], starts[last] - starts[first])) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (callerEnd < 0) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::abort();
    doorEnd = sv[0];
    callerEnd = sv[1];
    serialAdopt(doorEnd);
  }
  if (size < 2) return 0;
  FuzzResetDoor();
  doorKit.LocalMode = false;
  doorKit.ActivePort = doorEnd;
  Drain();
  // First byte: character set, ANSI or TTY, pace; second: the row's width.
  Charset sets[] = {Charset::kAscii, Charset::kCp437, Charset::kUtf8};
  SetCallerCharset(sets[data[0] % 3]);
  doorKit.ansiEnabled = (data[0] & 4) != 0;
  doorKit.data.UserTerm = doorKit.ansiEnabled ? 1 : 0;
  int64_t step = (data[0] >> 3) * 7;  // ms between bytes: 0 to 217
  doorKit.doorScrWidth = data[1] < 2 ? 2 : data[1];
  editorReset();
  NickListReset();
  NickCompletionReset();
  nickList.channel = "#chat";
  for (const char* n : {"alice", "Alfred", "bob", "[x]", "Palaver"}) {
    nickList.nicks[nickList.count++].set(n);
  }
  RowModel row;
  row.utf8 = CallerCharset() == Charset::kUtf8;
  int64_t now = 0;
  for (size_t i = 2; i < size; ++i) {
    now += step;
    editorPass(now);
    EditorEvent ev = editorByte(static_cast<char>(data[i]), false, now);
    if (ev == EditorEvent::kComplete) CompleteNickname();
    row.feed(Drain());
    if (ev == EditorEvent::kLineDone) {
      editorClear();
      row.cells.clear();
    }
    Check(row);
  }
  return 0;
}
