// The typed line: keys in, the line, its cursor and the caller's bytes out,
// with the caller's row checked against the line after every byte.
#include "doorkit/line_editor.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "doorkit/door_data.h"
#include "doorkit/key_decoder.h"
#include "doorkit/line_history.h"
#include "doorkit/output.h"
#include "kit_test_support.h"
#include "row_model.h"
#include "util/charset.h"

using namespace kittest;

namespace {

// End uses the ESC O form and Delete the "~" form, so the editor tests reach more than one decoder
// path.
const std::string kUp = "\x1b[A", kDown = "\x1b[B", kRight = "\x1b[C", kLeft = "\x1b[D", kHome = "\x1b[H",
                  kEnd = "\x1bOF", kDel = "\x1b[3~";

std::string Times(int n, const std::string& s) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// Fixture: `row` replays every byte the caller receives to rebuild the caller's screen row, `now`
// is the editor's millisecond clock, and `sent` collects the lines finished with ENTER.
class LineEditorTest : public ::testing::Test {
 protected:
  SocketLine line;
  RowModel row;
  std::vector<std::string> sent;  // lines finished with ENTER
  int64_t now = 0;

  void SetUp() override {
    resetKit();
    ansiInit();
    goRemote(line.door);
    editorReset();
    CharsetReset();
  }
  void Use(Charset set, bool ansi, int width) {
    SetCallerCharset(set);
    doorKit.ansiEnabled = ansi;
    doorKit.data.UserTerm = ansi ? 1 : 0;
    doorKit.doorScrWidth = static_cast<uint8_t>(width);
    // The row model must count a UTF-8 sequence as one column to match a UTF-8 caller's terminal.
    row.utf8 = set == Charset::kUtf8;
  }
  std::string Take() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = recv(line.caller, buf, sizeof buf, MSG_DONTWAIT)) > 0) out.append(buf, static_cast<size_t>(n));
    row.feed(out);
    return out;
  }
  // The row shows the part of the line around the cursor, the cursor where it is in the line.
  void CheckRow() {
    // The caller's reconstructed row and cursor must match the editor's idea of them after every
    // byte.
    std::string shown = OneColumnEach(lineEditor.row.view());
    EXPECT_EQ(row.text(), shown);
    EXPECT_EQ(row.column, static_cast<size_t>(lineEditor.column));
    std::string_view text = lineEditor.text.view();
    EXPECT_LE(lineEditor.column, doorKit.doorScrWidth);
    std::vector<size_t> starts;  // where each character starts, and the end
    // `starts` holds the byte offset where each character begins, plus the end, so the indices
    // below count characters, not bytes.
    for (size_t pos = 0; pos < text.size(); DecodeIrcChar(text, pos)) starts.push_back(pos);
    starts.push_back(text.size());
    size_t cursorIndex = 0;
    while (cursorIndex < starts.size() && starts[cursorIndex] < static_cast<size_t>(lineEditor.cursor)) ++cursorIndex;
    ASSERT_GE(cursorIndex + 1, static_cast<size_t>(lineEditor.column));
    // The column counts from 1, so the first shown character is cursorIndex + 1 - column. For
    // example, a cursor after three characters at column 4 gives 0.
    size_t first = cursorIndex + 1 - static_cast<size_t>(lineEditor.column);
    // The row shows at most width - 1 characters. `last` is clipped to the end of the line.
    size_t rowChars = static_cast<size_t>(doorKit.doorScrWidth) - 1;
    size_t last = first + rowChars < starts.size() - 1 ? first + rowChars : starts.size() - 1;
    // An empty row means the editor is hidden, so there is no slice of the line to compare.
    if (lineEditor.row.empty()) return;  // hidden
    EXPECT_EQ(lineEditor.row.view(), text.substr(starts[first], starts[last] - starts[first]));
  }
  // Types `keys` one byte at a time, a millisecond apart; ENTER's lines go to `sent`.
  std::string Type(const std::string& keys) {
    std::string out;
    for (char k : keys) {
      // Bytes are a millisecond apart, well inside the lone-ESC wait, so a typed sequence stays
      // whole. A finished line is recorded and cleared, as the editor's user would do.
      EditorEvent e = editorByte(k, false, ++now);
      if (e == EditorEvent::kLineDone) {
        sent.push_back(lineEditor.text.str());
        editorClear();
      }
      out += Take();
      CheckRow();
    }
    return out;
  }
  void Wait(int ms) {
    now += ms;
    // editorPass is where a pending lone ESC is acted on once its wait has passed.
    editorPass(now);
    Take();
    CheckRow();
  }
  size_t CursorChars() const {
    size_t n = 0;
    std::string_view t = lineEditor.text.view().substr(0, static_cast<size_t>(lineEditor.cursor));
    for (size_t pos = 0; pos < t.size(); ++n) DecodeIrcChar(t, pos);
    return n;
  }
};

// Worked example: "abc", Left, Left, then "X" gives "aXbc". The echo writes X, redraws "bc" and
// backs up two columns to the cursor. A CP437 caller's 0x82 is stored as UTF-8 é but echoed as the
// byte it typed.
TEST_F(LineEditorTest, EditingCases) {
  struct Case {
    const char* name;
    std::string keys;
    std::string text;  // the line afterwards (UTF-8)
    size_t cursor;     // in characters
    const char* out;   // caller bytes for the last key, or nullptr
    int width = 80;
    bool ansi = true;
    Charset set = Charset::kCp437;
  };
  const Case cases[] = {
      {"typing echoes", "abc", "abc", 3, "c"},
      {"insert in the middle", "abc" + kLeft + kLeft + "X", "aXbc", 2, "Xbc\b\b"},
      {"left at the start stays", "ab" + kHome + kLeft, "ab", 0, ""},
      {"right at the end stays", "ab" + kRight, "ab", 2, ""},
      {"home", "abc" + kHome, "abc", 0, "\r"},
      {"end", "abc" + kHome + kEnd, "abc", 3, "abc"},
      {"delete in the middle", "abcd" + kLeft + kLeft + kDel, "abd", 2, "d \b\b"},
      {"delete at the end does nothing", "ab" + kDel, "ab", 2, ""},
      {"backspace in the middle", "abcd" + kLeft + "\b", "abd", 2, "\bd \b\b"},
      {"backspace at the start does nothing", "ab" + kHome + "\b", "ab", 0, ""},
      {"cursor keys leave no stray bytes", "ab" + kUp + kDown + "\x1b[5~\x1b[2~\x1bOP", "ab", 2, ""},
      {"a line wider than the row: the row shows the cursor's page", Times(12, "x") + "abc", "xxxxxxxxxxxxabc", 15,
       nullptr, 10},
      {"home on a wide line goes to the first page", "abcdefghijklmno" + kHome, "abcdefghijklmno", 0,
       "\rabcdefghi\r", 10},
      {"editing in the middle of a wide line", "abcdefghijklmno" + kHome + kRight + kRight + kRight + "X",
       "abcXdefghijklmno", 4, "Xdefgh\b\b\b\b\b", 10},
      {"left across a page edge shows the page before", "abcdefghijklm" + kHome + Times(10, kRight) + kLeft,
       "abcdefghijklm", 9, nullptr, 10},
      {"tty: cursor keys do nothing, typing appends", "ab" + kLeft + "c", "abc", 3, "c", 80, false},
      {"tty: backspace", "abc\b", "ab", 2, "\b \b", 80, false},
      {"tty: a wide line wraps to a fresh row", "abcdefghij", "abcdefghij", 10, "\rj        \b\b\b\b\b\b\b\b", 10,
       false},
      {"utf-8 caller: a character is one column", "a\xc3\xa9" "b" + kLeft, "a\xc3\xa9" "b", 2, "\b", 80, true,
       Charset::kUtf8},
      {"utf-8 caller: backspace removes a character whole", "a\xc3\xa9" "b" + kLeft + "\b", "ab", 1, "\bb \b\b", 80,
       true, Charset::kUtf8},
      {"utf-8 caller: a broken sequence is dropped", "a\xc3" "b\xa9", "ab", 2, "", 80, true, Charset::kUtf8},
      {"cp437 caller: a typed byte becomes its character", "caf\x82", "caf\xc3\xa9", 4, "\x82"},
      {"cp437 caller: backspace over it", "caf\x82\b", "caf", 3, "\b \b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    editorReset();
    // A fresh row model for each case, since each case can change the charset and the width.
    row = RowModel{};
    Use(c.set, c.ansi, c.width);
    std::string last;
    // Keys go in one byte at a time. Only the last byte's output is compared, because a sequence
    // acts on its final byte.
    for (size_t i = 0; i + 1 < c.keys.size(); ++i) Type(c.keys.substr(i, 1));
    // The last key: a whole sequence ends in its last byte.
    last = Type(c.keys.substr(c.keys.size() - 1));
    EXPECT_EQ(lineEditor.text.str(), c.text);
    EXPECT_EQ(CursorChars(), c.cursor);
    if (c.out) {
      EXPECT_EQ(last, c.out);
    }
  }
}

TEST_F(LineEditorTest, ALoneEscapeClearsTheLineAfterItsWait) {
  Type("hello\x1b");
  EXPECT_EQ(lineEditor.text.str(), "hello");
  // The ESC stays pending one millisecond short of kLoneEscapeMs; editorDueMs reports the 1 ms
  // left, then -1 once it has cleared the line.
  Wait(kLoneEscapeMs - 1);
  EXPECT_EQ(lineEditor.text.str(), "hello");
  EXPECT_EQ(editorDueMs(now), 1);
  Wait(1);
  EXPECT_TRUE(lineEditor.text.empty());
  EXPECT_EQ(row.text(), "");
  EXPECT_EQ(editorDueMs(now), -1);
  Type("\x1b");
  Wait(kLoneEscapeMs);
  // After the full wait the ESC was taken alone, so the late "[A" is typed as plain text.
  Type("[A");  // ESC and then, late, "[": the ESC counted alone
  EXPECT_EQ(lineEditor.text.str(), "[A");
}

TEST_F(LineEditorTest, HistoryKeepsTheHalfTypedLine) {
  Type("one\rtwo\rthr");
  EXPECT_EQ(sent, (std::vector<std::string>{"one", "two"}));
  Type(kUp);
  EXPECT_EQ(lineEditor.text.str(), "two");
  EXPECT_EQ(row.text(), "two");
  // Three Ups from the half-typed "thr" stop at the oldest line. Downs come back past "two" to
  // "thr" and stop there.
  Type(kUp + kUp);  // the oldest stays
  EXPECT_EQ(lineEditor.text.str(), "one");
  Type(kDown);
  EXPECT_EQ(lineEditor.text.str(), "two");
  Type(kDown);
  EXPECT_EQ(lineEditor.text.str(), "thr");
  EXPECT_EQ(row.text(), "thr");
  Type(kDown);
  EXPECT_EQ(lineEditor.text.str(), "thr");
  // The half line keeps its edits: "thr" plus "ee" is restored as "three" after Ctrl-P and Ctrl-N.
  Type("ee\x10");  // Ctrl-P works as Up
  EXPECT_EQ(lineEditor.text.str(), "two");
  Type("\x0e");
  EXPECT_EQ(lineEditor.text.str(), "three");
  // A recalled line sent again is one more ENTER; Up then Enter repeats the last line.
  Type("\r" + kUp + "\r");
  EXPECT_EQ(sent, (std::vector<std::string>{"one", "two", "three", "three"}));
}

TEST_F(LineEditorTest, HistoryHoldsTheLastFiftyLines) {
  for (int i = 0; i < kHistoryLines + 5; ++i) Type("line" + std::to_string(i) + "\r");
  Type(Times(kHistoryLines + 3, kUp));
  EXPECT_EQ(lineEditor.text.str(), "line5");
}

TEST_F(LineEditorTest, ATtyCallerWalksTheHistoryWithCtrlPOnly) {
  Use(Charset::kAscii, false, 80);
  Type("one\r");
  // Without ANSI, ESC [ A recalls nothing; only Ctrl-P walks the history.
  Type(kUp);
  EXPECT_EQ(lineEditor.text.str(), "");
  Type("\x10");
  EXPECT_EQ(lineEditor.text.str(), "one");
  EXPECT_EQ(row.text(), "one");
}

TEST_F(LineEditorTest, AFullLineRingsTheBellAndNeverSplitsACharacter) {
  Use(Charset::kUtf8, true, 80);
  Type(Times(254, "x"));
  // 254 bytes plus the two bytes of é would pass the 255-byte limit, so the whole character is
  // refused with a bell. A one-byte 'y' still fits.
  std::string out = Type("\xc3\xa9");  // two bytes do not fit in the one left
  EXPECT_EQ(out, "\a");
  EXPECT_EQ(lineEditor.text.size(), 254);
  Type("y");
  EXPECT_EQ(lineEditor.text.size(), 255);
}

TEST_F(LineEditorTest, HideAndShowAroundOtherText) {
  Type("abcdef" + kLeft + kLeft);
  // Hiding erases the row, so other output can be written. Showing redraws the whole line and
  // backs up two columns to where the cursor was.
  editorHide();
  EXPECT_EQ(Take(), "\r\x1b[K");
  doorWrite("news\r\n");
  Take();
  editorShow();
  EXPECT_EQ(Take(), "abcdef\b\b");
  CheckRow();
}

}  // namespace
