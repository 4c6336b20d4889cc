// Paging: the more-prompt, the pause prompt and the sectioned-file viewer,
// driven by keys from the caller's line and from the local keyboard.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "doorkit/door_data.h"
#include "doorkit/output.h"
#include "doorkit/paging.h"
#include "doorkit/time_status.h"
#include "kit_test_support.h"
#include "platform/keyboard.h"
#include "util/charset.h"

namespace fs = std::filesystem;
using namespace kittest;

namespace {

// The prompt Pause shows. Every expectation follows it with kErase, so the prompt is taken off the
// caller's row once a key is accepted.
const std::string kPauseText = "[-Press ENTER or SPACE to continue-]";
// CR back to column 1, then ESC [ K to clear to the end of the row. This is the 4-byte tail that
// follows each prompt.
const std::string kErase = "\r\x1b[K";

// Each test starts remote on a socket line, with an hour granted and the timer started, so the
// visit cannot end mid-test. It also gets a fresh temporary directory for help files.
class PagingTest : public ::testing::Test {
 protected:
  SocketLine line;
  fs::path dir;
  void SetUp() override {
    resetKit();
    ansiInit();
    // From here the door's output goes to the socket line, where receive(line.caller) reads it.
    goRemote(line.door);
    doorKit.data.UserTime = 3600;
    doorStartTimer();
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/doorkit_pagingXXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override {
    fs::remove_all(dir);
    // Restores the real clock, because several tests switch to the fake one.
    platformSetTimeSource(nullptr);
  }
  // Writes the file in binary mode so the chosen line ending reaches the file unchanged. The name
  // is fixed, so each call replaces the previous file.
  std::string writeFile(const std::vector<std::string>& lines, const std::string& eol = "\r\n") {
    fs::path p = dir / "PALAVER.HLP";
    std::ofstream f(p, std::ios::binary);
    for (const std::string& l : lines) f << l << eol;
    return p.string();
  }
};

// Below the screen height More sends nothing and leaves the counter alone. At 24 it prompts, reads
// one key and resets the counter to 0. Escape, q and Q stop the listing; any other key goes on.
// The 12 bytes are the 8-byte prompt plus the 4-byte erase.
TEST_F(PagingTest, MoreOnlyAtTheScreenHeight) {
  uint8_t counter = 23;
  EXPECT_TRUE(More(counter));
  EXPECT_EQ(counter, 23);
  EXPECT_EQ(receive(line.caller), "");

  struct Case {
    char key;
    bool goOn;
  } cases[] = {{'x', true}, {'\r', true}, {'\x1b', false}, {'q', false}, {'Q', false}};
  for (const Case& c : cases) {
    counter = 24;
    line.send(std::string(1, c.key));
    EXPECT_EQ(More(counter), c.goOn) << int(c.key);
    EXPECT_EQ(counter, 0);
    EXPECT_EQ(receive(line.caller, 12), "[-more-]" + kErase);
  }
}

TEST_F(PagingTest, PauseTakesOnlyEnterOrSpace) {
  // a, b, Escape and q are all passed over; only the space ends the pause.
  line.send("ab\x1bq ");
  EXPECT_EQ(Pause(true), ' ');
  EXPECT_EQ(receive(line.caller, kPauseText.size() + 4), kPauseText + kErase);
  EXPECT_FALSE(waitReadable(line.door, 0));  // every key up to the space was taken

  // With false, no prompt reaches the line, and the key after the 0 is returned.
  kbdPush(std::string("\0;", 2));  // F1: its 0 is passed over without a prompt
  EXPECT_EQ(Pause(false), ';');
  EXPECT_EQ(receive(line.caller), "");
}

// A hang-up must end the wait promptly; the 5-second bound catches a pause that waits for a key
// forever.
TEST_F(PagingTest, PauseReturnsWhenTheVisitMustEnd) {
  line.hangUp();
  int64_t start = platformMonotonicMs();
  EXPECT_EQ(Pause(true), 0);
  EXPECT_LT(platformMonotonicMs() - start, 5000);

  uint8_t counter = 24;
  EXPECT_FALSE(More(counter));  // a listing stops when the caller has gone
}

TEST_F(PagingTest, PauseEndsWhenTimeIsUp) {
  // The timer is restarted after the switch so that it counts from the fake clock's reading. The
  // full 3600 seconds then use up the granted hour.
  useFakeClock();
  doorStartTimer();
  advanceSeconds(3600);
  EXPECT_EQ(Pause(false), 0);
  EXPECT_TRUE(doorVisitMustEnd());
  EXPECT_EQ(receive(line.caller), "");
}

// Sections run from "[BEG]" to "[END]", and text outside them is dropped. A title keeps whatever
// follows "[BEG]", leading space and tab included, as the index shows. The last section has no
// "[END]" and runs to the end of the file.
std::vector<std::string> helpFile() {
  return {"Text before any section is ignored",
          "[BEG] 1 First",
          "body1a",
          "[END]",
          "between sections",
          "[BEG]2 Second",
          "body2a",
          "body2b",
          "[END]",
          "[BEG] \t22 Twenty-two",
          "b22",
          "[END]",
          "[BEG]3 No end",
          "b3"};
}

// A blank line, each title on its own row exactly as written, then the prompt.
std::string indexText() { return "\r\n 1 First\r\n2 Second\r\n \t22 Twenty-two\r\n3 No end\r\n" "Choose: "; }

TEST_F(PagingTest, ViewerIndexPartialMatchAndLeave) {
  for (const std::string eol : {"\r\n", "\n", "\r"}) {
    SCOPED_TRACE(eol == "\n" ? "LF" : eol == "\r" ? "CR" : "CRLF");
    std::string path = writeFile(helpFile(), eol);
    // "2" matches both "2 Second" and "22 Twenty-two", so both bodies are shown, each ending in a
    // pause. The "x" at the first pause is ignored and the CR goes on. The final CR, an empty
    // choice, leaves the viewer.
    line.send("2\rx\r \r");  // choose "2"; a stray key at the first pause
    EXPECT_FALSE(ViewSectionedFile(path, "Choose: "));
    std::string want = indexText() + "2\r\n" + "body2a\r\nbody2b\r\n" + kPauseText + kErase + "b22\r\n" +
                       kPauseText + kErase + indexText() + "\r\n";
    EXPECT_EQ(receive(line.caller, want.size()), want);
  }
}

// "9" matches no title, so only the index is shown again. "3" picks the section with no end mark,
// whose body is the file's last line.
TEST_F(PagingTest, ViewerSectionWithoutEndAndNoMatch) {
  std::string path = writeFile(helpFile());
  line.send("9\r3\r\r\r");
  EXPECT_FALSE(ViewSectionedFile(path, "Choose: "));
  std::string want = indexText() + "9\r\n" + indexText() + "3\r\n" + "b3\r\n" + kPauseText + kErase +
                     indexText() + "\r\n";
  EXPECT_EQ(receive(line.caller, want.size()), want);
}

// The blank line plus T1 to T23 fill 24 rows, so the more-prompt comes before T24. A space lets
// the rest of the index through. Escape at that prompt skips the remaining titles and goes
// straight to the prompt.
TEST_F(PagingTest, ViewerIndexPagesAtTheScreenHeight) {
  std::vector<std::string> lines;
  std::string titles;
  for (int i = 1; i <= 30; ++i) {
    std::string t = "T" + std::to_string(i);
    lines.push_back("[BEG]" + t);
    lines.push_back("text");
    lines.push_back("[END]");
    titles += t + "\r\n";
  }
  std::string path = writeFile(lines);
  std::string first23 = titles.substr(0, titles.find("T24"));

  line.send(" \r");
  EXPECT_FALSE(ViewSectionedFile(path, "? "));
  std::string want = "\r\n" + first23 + "[-more-]" + kErase + titles.substr(first23.size()) + "? \r\n";
  EXPECT_EQ(receive(line.caller, want.size()), want);

  line.send("\x1b\r");
  EXPECT_FALSE(ViewSectionedFile(path, "? "));
  want = "\r\n" + first23 + "[-more-]" + kErase + "? \r\n";
  EXPECT_EQ(receive(line.caller, want.size()), want);
}

TEST_F(PagingTest, ViewerCutsOverlongLinesAndPagesBodies) {
  // A 3-row screen makes the body page after only a few lines. "n" at the more-prompt is not a
  // stop key, so the body goes on.
  doorKit.doorScrHeight = 3;
  std::string longLine(300, 'L');
  std::string path = writeFile({"[BEG]A", "one", longLine, "three", "four", "[END]"});
  line.send("A\rn\r\r");
  EXPECT_FALSE(ViewSectionedFile(path, ">"));
  // The 300-character line arrives cut to 255 characters.
  std::string want = "\r\nA\r\n>A\r\none\r\n" + std::string(255, 'L') + "\r\n[-more-]" + kErase +
                     "three\r\nfour\r\n" + kPauseText + kErase + "\r\nA\r\n>\r\n";
  EXPECT_EQ(receive(line.caller, want.size()), want);
}

TEST_F(PagingTest, ViewerShowsTheCp437FileInTheCallersSet) {
  // Box drawing and accents of the CP437 help file, a full-length line of them included.
  std::string wide(255, '\xCD');
  std::string path = writeFile({"[BEG]Caf\x82 \xC9\xCD", "\xBA b\x81ro \xBA", wide, "[END]"});
  // For UTF-8 each box character becomes three bytes, so the full-length line grows to 765 bytes
  // and must not be cut after conversion. CP437 is passed through unchanged.
  struct Case { Charset set; std::string title, body, wide; } cases[] = {
      {Charset::kUtf8, "Caf\xC3\xA9 \xE2\x95\x94\xE2\x95\x90", "\xE2\x95\x91 b\xC3\xBCro \xE2\x95\x91", ""},
      {Charset::kAscii, "Cafe +-", "| buro |", std::string(255, '-')},
      {Charset::kCp437, "Caf\x82 \xC9\xCD", "\xBA b\x81ro \xBA", wide},
  };
  for (auto& c : cases) {
    if (c.set == Charset::kUtf8)
      for (int i = 0; i < 255; ++i) c.wide += "\xE2\x95\x90";
    SetCallerCharset(c.set);
    line.send("C\r\r\r");
    EXPECT_FALSE(ViewSectionedFile(path, ">"));
    std::string want = "\r\n" + c.title + "\r\n>C\r\n" + c.body + "\r\n" + c.wide + "\r\n" + kPauseText + kErase +
                       "\r\n" + c.title + "\r\n>\r\n";
    EXPECT_EQ(receive(line.caller, want.size()), want) << CharsetName(c.set);
  }
  // Puts the default set back so that later tests see it.
  CharsetReset();
}

TEST_F(PagingTest, ViewerMissingFileAndEndedVisit) {
  // A missing file returns true. The ended visit (4000 seconds against 3600) returns false without
  // sending anything.
  EXPECT_TRUE(ViewSectionedFile((dir / "NOPE.HLP").string(), "? "));
  std::string path = writeFile(helpFile());
  useFakeClock();
  doorStartTimer();
  advanceSeconds(4000);
  EXPECT_FALSE(ViewSectionedFile(path, "? "));
  EXPECT_EQ(receive(line.caller), "");
}

TEST_F(PagingTest, ViewerEndsWhenTheCallerHangsUp) {
  std::string path = writeFile(helpFile());
  line.hangUp();
  int64_t start = platformMonotonicMs();
  EXPECT_FALSE(ViewSectionedFile(path, "Choose: "));
  EXPECT_LT(platformMonotonicMs() - start, 8000);
}

// In local mode the keys come from the local keyboard and the output goes to the console rows: the
// blank first row, the index, the prompt with its echo, then the body. Nothing reaches the line.
TEST_F(PagingTest, ViewerOnTheLocalKeyboard) {
  doorKit.LocalMode = true;
  std::string path = writeFile(helpFile());
  kbdPush("1\r\r\r");
  EXPECT_FALSE(ViewSectionedFile(path, "Choose: "));
  EXPECT_EQ(rowText(2), " 1 First");
  EXPECT_EQ(rowText(6), "Choose: 1");
  EXPECT_EQ(rowText(7), "body1a");
  EXPECT_EQ(receive(line.caller), "");
}

}  // namespace
