// The in-memory console: writing, wrapping, window scrolling, clearing and the mirror.
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Copies the row so EXPECT_EQ compares text; y counts from 1 at the top of the screen, and the row
// spans the full screen width whatever the window.
std::string rowText(int y) { return std::string(conRowText(y)); }

class ConsoleTest : public ::testing::Test {
 protected:
  // Every test starts from a blank 20x6 screen with attribute 0x07, the cursor at the top left and
  // a window covering the whole screen.
  void SetUp() override { conReset(20, 6); }
};

TEST_F(ConsoleTest, WrapsAtWindowEdgeAndScrollsOnlyTheWindow) {
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 20; ++x) console.cells[y][x].ch = 'X';
  conWindow(3, 2, 8, 4);  // six columns, three rows
  // Traced: abcdef, ghijkl and mnopqr fill the three window rows, and r in the bottom-right cell
  // scrolls at once; stuvwx fills the freed row and scrolls again, leaving yz on the last row.
  // Only columns 3 to 8 of rows 2 to 4 change, and the scrolled-in row is blank.
  conWrite("abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(rowText(1), "XXXXXXXXXXXXXXXXXXXX");
  EXPECT_EQ(rowText(2), "XXmnopqrXXXXXXXXXXXX");
  EXPECT_EQ(rowText(3), "XXstuvwxXXXXXXXXXXXX");
  EXPECT_EQ(rowText(4), "XXyz    XXXXXXXXXXXX");
  EXPECT_EQ(rowText(5), "XXXXXXXXXXXXXXXXXXXX");
  // The cursor is window-relative: after yz it sits in window column 3 of window row 3.
  EXPECT_EQ(conWhereX(), 3);
  EXPECT_EQ(conWhereY(), 3);
}

TEST_F(ConsoleTest, ControlCharacters) {
  // row1 and row2 give the start of screen rows 1 and 2, padded below with blanks to the 20-column
  // width; x and y give the expected window-relative cursor.
  struct Case {
    const char* input;
    const char* row1;
    const char* row2;
    int x, y;
  };
  // For example, CR after ab returns to column 1, so c overwrites a and the cursor ends at column
  // 2; BEL between a and b takes no cell, so b lands in column 2 and the cursor moves to 3.
  const Case cases[] = {
      {"ab\rc", "cb", "", 2, 1},
      {"ab\nc", "ab", "c", 2, 2},        // LF starts the next row at column 1
      {"ab\r\nc", "ab", "c", 2, 2},
      {"ab\b\bc", "cb", "", 2, 1},       // BS moves without erasing
      {"\b\bx", "x", "", 2, 1},          // never past the window's left edge
      {"a\ab", "ab", "", 3, 1},          // BEL takes no cell
      {"\x1b\x01", "\x1b\x01", "", 3, 1},  // other control bytes are glyphs
  };
  for (const Case& c : cases) {
    conReset(20, 6);
    conWrite(c.input);
    std::string r1(c.row1), r2(c.row2);
    EXPECT_EQ(rowText(1), r1 + std::string(20 - r1.size(), ' ')) << c.input;
    EXPECT_EQ(rowText(2), r2 + std::string(20 - r2.size(), ' ')) << c.input;
    EXPECT_EQ(conWhereX(), c.x) << c.input;
    EXPECT_EQ(conWhereY(), c.y) << c.input;
  }
}

TEST_F(ConsoleTest, LineFeedAtBottomScrollsWindow) {
  conWindow(1, 1, 20, 5);  // row 6 kept out, as for the status line
  conGotoXY(1, 1);
  // Each line ends with CR LF; the LF after 5 on window row 5 scrolls the window and drops 1, so
  // row 1 then shows 2 and row 4 shows 5.
  for (int y = 1; y <= 5; ++y) conWrite(std::string(1, static_cast<char>('0' + y)) + "\r\n");
  // cells is indexed [row][column] from 0, so this is screen column 1 of row 6, the row left
  // outside the window.
  console.cells[5][0].ch = 'S';
  conWrite("end");
  EXPECT_EQ(rowText(1).substr(0, 3), "2  ");
  EXPECT_EQ(rowText(4).substr(0, 3), "5  ");
  EXPECT_EQ(rowText(5).substr(0, 3), "end");
  EXPECT_EQ(conCell(1, 6).ch, 'S');
}

TEST_F(ConsoleTest, WindowAndGotoIgnoreOutsidePositions) {
  conWindow(3, 2, 10, 5);
  int l, t, r, b;
  conGetWindow(l, t, r, b);
  EXPECT_EQ(l, 3);
  EXPECT_EQ(t, 2);
  EXPECT_EQ(r, 10);
  EXPECT_EQ(b, 5);
  // Each rectangle is refused and leaves the previous window: left 0, top 0, left past right, top
  // past bottom, right past width 20, bottom past height 6.
  const int invalid[][4] = {{0, 1, 5, 5}, {1, 0, 5, 5}, {6, 1, 5, 5}, {1, 5, 5, 4}, {1, 1, 21, 6}, {1, 1, 20, 7}};
  for (const auto& w : invalid) {
    conWindow(w[0], w[1], w[2], w[3]);
    conGetWindow(l, t, r, b);
    EXPECT_EQ(l, 3);
    EXPECT_EQ(b, 5);
  }
  // Positions are window-relative: the window is 8 columns by 4 rows, so (8, 4) is its
  // bottom-right cell.
  conGotoXY(8, 4);
  EXPECT_EQ(conWhereX(), 8);
  EXPECT_EQ(conWhereY(), 4);
  // Column 9 and row 5 lie just past the 8x4 window, and the rest are below 1; each is ignored and
  // the cursor stays where it was.
  const int outside[][2] = {{0, 1}, {1, 0}, {9, 1}, {1, 5}, {-3, 2}};
  for (const auto& p : outside) {
    conGotoXY(p[0], p[1]);
    EXPECT_EQ(conWhereX(), 8);
    EXPECT_EQ(conWhereY(), 4);
  }
  conGotoXY(7, 4);
  conWrite("Q");
  // Window (7, 4) maps to screen column 3 + 7 - 1 = 9 and row 2 + 4 - 1 = 5.
  EXPECT_EQ(conCell(3 + 7 - 1, 2 + 4 - 1).ch, 'Q');
  // The window's bottom-right cell wraps the cursor and scrolls, as on the PC console.
  conWrite("R");
  // R filled screen cell (10, 5), the window's bottom-right, so the window scrolled up one row and
  // moved Q and R to row 4, and the cursor wrapped to window column 1 of the bottom row.
  EXPECT_EQ(conCell(9, 4).ch, 'Q');
  EXPECT_EQ(conCell(10, 4).ch, 'R');
  EXPECT_EQ(conWhereX(), 1);
  EXPECT_EQ(conWhereY(), 4);
}

TEST_F(ConsoleTest, ClearsUseCurrentAttributeInsideWindow) {
  conWrite("abcdefghijklmnopqrst");  // fills row 1 and wraps
  conWindow(2, 1, 10, 3);
  conSetAttr(0x1e);
  // Window column 4 is screen column 5, so ClrEol blanks from there to the window's right edge at
  // column 10 in the current attribute and leaves the cursor in place.
  conGotoXY(4, 1);
  conClrEol();
  EXPECT_EQ(rowText(1), "abcd      klmnopqrst");  // window columns 5-10 blanked
  EXPECT_EQ(conCell(5, 1).attr, 0x1e);
  EXPECT_EQ(conCell(10, 1).attr, 0x1e);
  // Columns 4 and 11 lie outside the cleared span and keep the default 0x07 from the write.
  EXPECT_EQ(conCell(4, 1).attr, 0x07);
  EXPECT_EQ(conCell(11, 1).attr, 0x07);
  EXPECT_EQ(conWhereX(), 4);

  conSetAttr(0x4f);
  // ClrScr fills only the window, columns 2 to 10 of rows 1 to 3, with blanks in the current
  // attribute, then homes the cursor to window (1, 1); column 1 and row 4 keep what they held.
  conClrScr();
  EXPECT_EQ(conCell(1, 1).ch, 'a');
  EXPECT_EQ(conCell(2, 1).ch, ' ');
  EXPECT_EQ(conCell(2, 3).attr, 0x4f);
  EXPECT_EQ(conCell(10, 3).attr, 0x4f);
  EXPECT_EQ(conCell(11, 3).attr, 0x07);
  EXPECT_EQ(conCell(2, 4).attr, 0x07);
  EXPECT_EQ(conWhereX(), 1);
  EXPECT_EQ(conWhereY(), 1);
}

// A smaller screen clears only its own cells; what a larger one wrote must
// still be gone when the screen grows again.
TEST_F(ConsoleTest, ResetBlanksWhatAnEarlierLargerScreenWrote) {
  conReset(120, 50);
  conGotoXY(100, 40);
  conWrite("Z");
  ASSERT_EQ(conCell(100, 40).ch, 'Z');
  // Shrinking and then growing again must give back blank cells with attribute 0x07, not the Z
  // left in the larger grid.
  conReset(20, 6);
  conReset(120, 50);
  EXPECT_EQ(conCell(100, 40).ch, ' ');
  EXPECT_EQ(conCell(100, 40).attr, 0x07);
}

TEST_F(ConsoleTest, ForegroundAndBackgroundReplaceTheirBits) {
  conSetAttr(0x17);
  conSetForeground(0x8c);
  // SetForeground replaces bits 0x8f: 0x17 with 0x8c gives 0x10 | 0x8c = 0x9c, and 0x02 then
  // clears the 0x80 bit again, giving 0x12.
  EXPECT_EQ(conAttr(), 0x9c);
  conSetForeground(0x02);
  EXPECT_EQ(conAttr(), 0x12);
  conSetAttr(0x8e);
  conSetBackground(4);
  // SetBackground replaces only bits 0x70 and keeps blink: 0x8e with 4 gives 0x80 | 0x40 | 0x0e =
  // 0xce.
  EXPECT_EQ(conAttr(), 0xce);
  conWrite("z");
  EXPECT_EQ(conCell(1, 1).attr, 0xce);
}

// The mirror, written into a pipe and read back.
class MirrorTest : public ::testing::Test {
 protected:
  // fds[0] is the read end the test drains, and fds[1] is the write end the console mirrors into.
  int fds[2] = {-1, -1};
  void SetUp() override {
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    // Clears O_NONBLOCK on the write end again, so only the read end stays non-blocking and drain
    // returns once the pipe is empty.
    fcntl(fds[1], F_SETFL, 0);
    conInit(fds[1]);  // not a terminal: 80x25
    // The initial paint is sent and drained here, so each test sees only the bytes its own calls
    // produce.
    conFlush();
    drain();
  }
  void TearDown() override {
    // Puts the shared console back to 80x25 before the pipe it mirrors into is closed.
    conReset(80, 25);
    close(fds[0]);
    close(fds[1]);
  }
  // Reads until read returns 0 or fails, which on the non-blocking read end means the pipe is
  // empty, and returns everything read.
  std::string drain() {
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    return got;
  }
};

TEST_F(MirrorTest, InitialPaintLeavesTerminalAtHome) {
  EXPECT_EQ(console.width, 80);
  EXPECT_EQ(console.height, 25);
  EXPECT_TRUE(conPresent());
  conFlush();
  EXPECT_EQ(drain(), "");  // nothing changed, nothing sent
}

// openpty gives the slave a 100x30 window size; conInit takes the screen size from it and sets the
// window to the whole screen.
TEST(MirrorSizeTest, TakesTheTerminalsSize) {
  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_col = 100;
  ws.ws_row = 30;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  conInit(slave);
  EXPECT_EQ(console.width, 100);
  EXPECT_EQ(console.height, 30);
  int l, t, r, b;
  conGetWindow(l, t, r, b);
  EXPECT_EQ(r, 100);
  EXPECT_EQ(b, 30);
  conReset(80, 25);
  close(slave);
  close(master);
}

TEST_F(MirrorTest, SendsOnlyWhatChangedWithColours) {
  conSetAttr(0x1e);
  conWrite("Hi");
  conFlush();
  // 0x1e is foreground 0x0e on background 1; no cursor move comes first because the terminal
  // cursor already sits at home.
  EXPECT_EQ(drain(), "\x1b[0;93;44mHi");
  conGotoXY(10, 3);
  conSetAttr(0xc1);  // blue on red, blinking
  conWrite("\x01\a");
  conFlush();
  // The move is row then column. For 0xc1, 34 and 41 give foreground 1 on background 4, and 5
  // gives the 0x80 bit; the 0x01 byte goes out as '.' and BEL as itself.
  EXPECT_EQ(drain(), "\x1b[3;10H\x1b[0;34;41;5m.\a");
  conGotoXY(1, 1);
  conFlush();
  EXPECT_EQ(drain(), "\x1b[1;1H");
}

TEST_F(MirrorTest, CellsGoToAUtf8TerminalAsUtf8) {
  conSetMirrorUtf8(false);
  conWrite("\xC9\xCD caf\x82");
  conFlush();
  // With UTF-8 off, high bytes go to the terminal unchanged.
  EXPECT_EQ(drain(), "\xC9\xCD caf\x82");
  conSetMirrorUtf8(true);
  conGotoXY(1, 2);
  conWrite("\xC9\xCD caf\x82\x7f\xff");
  conFlush();
  // With UTF-8 on, each byte at or above 0x80 goes out as a multi-byte UTF-8 sequence, and 0x7f
  // goes out as '.' like the control bytes.
  EXPECT_EQ(drain(), "\x1b[2;1H\xE2\x95\x94\xE2\x95\x90 caf\xC3\xA9.\xC2\xA0");
  EXPECT_EQ(console.cells[1][6].ch, '\x82');  // the screen itself keeps the CP437 cell
}

TEST(ConsoleLocale, TheFirstSetVariableNamesTheCodeset) {
  // The first non-empty variable decides, so LC_ALL set to POSIX beats a UTF-8 LANG and an ISO
  // LC_CTYPE beats one too; the codeset matches in either case, with or without the hyphen and
  // before an @ modifier, and all empty gives false.
  struct Case { const char* all; const char* ctype; const char* lang; bool utf8; } cases[] = {
      {"", "", "C.UTF-8", true},           {"", "", "en_US.utf8", true},
      {"", "", "de_DE.UTF-8@euro", true},  {"", "", "C", false},
      {"", "", "", false},                 {"POSIX", "", "en_US.UTF-8", false},
      {"", "de_DE.ISO-8859-1", "C.UTF-8", false}, {"", "en_GB.UTF-8", "C", true},
  };
  std::string saved[3];
  const char* names[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
  // Saved so the loop can overwrite the variables and the last line can put them back; an unset
  // variable is saved as empty.
  for (int i = 0; i < 3; ++i) saved[i] = getenv(names[i]) ? getenv(names[i]) : "";
  for (const auto& c : cases) {
    const char* values[3] = {c.all, c.ctype, c.lang};
    // An empty value counts as not set, so the next variable is consulted.
    for (int i = 0; i < 3; ++i) setenv(names[i], values[i], 1);
    EXPECT_EQ(conLocaleIsUtf8(), c.utf8) << c.all << "|" << c.ctype << "|" << c.lang;
  }
  for (int i = 0; i < 3; ++i) setenv(names[i], saved[i].c_str(), 1);
}

TEST_F(MirrorTest, FullWidthScrollUsesTerminalScrollRegion) {
  conWindow(1, 1, 80, 24);
  conGotoXY(1, 24);
  conWrite("x\r\n");
  conFlush();
  std::string out = drain();
  // The output starts by placing the cursor on row 24 and sending x.
  EXPECT_EQ(out.find("\x1b[24;1Hx"), 0u) << out;
  // The window scroll goes out as a scroll region of rows 1 to 24, a move to its last row, a LF
  // there and the region reset, so row 25 stays put.
  EXPECT_NE(out.find("\x1b[1;24r\x1b[24;1H\n\x1b[r"), std::string::npos) << out;
  EXPECT_EQ(console.cells[22][0].ch, 'x');
}

// Standard output on a terminal becomes the mirror unless it is the caller's line.
void openLocalOnPty() {
  int master = -1, slave = -1;
  // Standard output becomes the pty slave; exit codes 2 to 5 name the step that failed, and 0
  // means every step passed.
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || dup2(slave, STDOUT_FILENO) < 0) _exit(2);
  int line = dup(slave);
  // With -1 as the line, the terminal on standard output becomes the mirror.
  conOpenLocal(-1);
  if (!conPresent()) _exit(3);
  conWrite("kept");
  conOpenLocal(line);  // the line turns out to be this very terminal
  if (conPresent()) _exit(4);
  // Dropping the mirror keeps the in-memory screen: the earlier write is still in row 1.
  _exit(conRowText(1).substr(0, 4) == "kept" ? 0 : 5);
}

TEST(MirrorDeathTest, LocalScreenIsNeverTheCallersLine) {
  // EXPECT_EXIT runs the body in a child process, so redirecting its standard output leaves the
  // test runner's own output alone.
  EXPECT_EXIT(openLocalOnPty(), ::testing::ExitedWithCode(0), "");
}

// Just enough of a terminal to replay what the mirror sends: cursor
// positioning, colours, the scroll region with LF, BEL and plain bytes.
struct MiniTerminal {
  // Same size as the console MirrorTest sets up, so cells compare one to one.
  static constexpr int kW = 80, kH = 25;
  ConsoleCell cells[kH][kW];
  // x and y count from 0; top and bottom are the 0-based inclusive scroll region, the whole screen
  // until an r sequence changes it.
  int x = 0, y = 0, top = 0, bottom = kH - 1;
  uint8_t attr = 0x07;

  // Maps an ANSI colour index to the PC index in the attribute byte, for example 1 to 4 and 4 to
  // 1.
  static int pcColour(int ansi) {
    static const int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return kAnsiToPc[ansi];
  }
  // Parameters apply in order: 0 resets to 0x07, 30-37 set the foreground and clear its bright
  // bit, 90-97 set it bright, 40-47 replace bits 0x70, and 5 sets 0x80. For 0;34;41;5 the
  // attribute goes 0x07, 0x01, 0x41, 0xc1.
  void sgr(const std::vector<int>& p) {
    for (int v : p) {
      if (v == 0) attr = 0x07;
      else if (v >= 30 && v <= 37) attr = static_cast<uint8_t>((attr & 0xf0) | pcColour(v - 30));
      else if (v >= 90 && v <= 97) attr = static_cast<uint8_t>((attr & 0xf0) | (pcColour(v - 90) + 8));
      else if (v >= 40 && v <= 47) attr = static_cast<uint8_t>((attr & 0x8f) | (pcColour(v - 40) << 4));
      else if (v == 5) attr |= 0x80;
    }
  }
  // Only CSI sequences, LF, BEL and printable bytes are accepted; anything else fails the test.
  void feed(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      char c = bytes[i];
      if (c == '\x1b') {
        ASSERT_EQ(bytes[++i], '[');
        // Starts with one 0 parameter, so an empty list such as the region reset ESC [ r reads as
        // 0; each ';' opens a new 0 and '?' is skipped.
        std::vector<int> p(1, 0);
        while (++i < bytes.size() && ((bytes[i] >= '0' && bytes[i] <= '9') || bytes[i] == ';' || bytes[i] == '?')) {
          if (bytes[i] == ';') p.push_back(0);
          else if (bytes[i] != '?') p.back() = p.back() * 10 + (bytes[i] - '0');
        }
        char final = bytes[i];
        if (final == 'H') {
          // Parameters are a 1-based row, then a column; 0 or missing means 1.
          y = std::max(p[0], 1) - 1;
          x = std::max(p.size() > 1 ? p[1] : 1, 1) - 1;
        } else if (final == 'm') {
          sgr(p);
        } else if (final == 'r') {
          // A 0 or missing bound means the first or last row; as on a terminal setting the region,
          // the cursor goes home.
          top = p[0] ? p[0] - 1 : 0;
          bottom = p.size() > 1 && p[1] ? p[1] - 1 : kH - 1;
          x = y = 0;
        } else {
          ADD_FAILURE() << "unexpected sequence final " << final;
        }
      } else if (c == '\n') {
        // LF keeps the column; at the region's bottom the region scrolls up and its last row is
        // blanked with the current attribute.
        if (y == bottom) {
          for (int r = top; r < bottom; ++r)
            for (int k = 0; k < kW; ++k) cells[r][k] = cells[r + 1][k];
          for (int k = 0; k < kW; ++k) cells[bottom][k] = ConsoleCell{' ', attr};
        } else {
          ++y;
        }
      } else if (c == '\a') {
      } else {
        // The mirror must send no raw control byte but LF, BEL and ESC sequences; bytes 0x80 and
        // above pass as glyphs.
        ASSERT_FALSE((c >= 0 && c < 32) || c == 127) << "control byte " << int(c);
        cells[y][x] = ConsoleCell{c, attr};
        // The cursor stops at the last column instead of wrapping.
        if (x < kW - 1) ++x;
      }
    }
  }
};

TEST_F(MirrorTest, TerminalShowsExactlyTheModel) {
  MiniTerminal term;
  conWindow(1, 1, 80, 24);
  // 40 lines overflow the 24-row full-width window, so it scrolls by region; replaying on every
  // seventh line also checks output split over several flushes.
  for (int i = 0; i < 40; ++i) {
    // Varies foreground, background and the blink bit line by line, e.g. i = 3 gives 3 + 0x30 +
    // 0x80 = 0xb3.
    conSetAttr(static_cast<uint8_t>(i % 16 + 0x10 * (i % 8) + (i % 3 == 0 ? 0x80 : 0)));
    conWrite("line " + std::to_string(i) + " with \x01 text\r\n");
    if (i % 7 == 0) term.feed(([&] { conFlush(); return drain(); })());
  }
  conWindow(10, 5, 30, 10);  // scrolls by repainting: not the full width
  conSetAttr(0x4e);
  conClrScr();
  // Twelve writes of 16 or 17 bytes overflow the 126 cells of the 21x6 window, so it scrolls.
  for (int i = 0; i < 12; ++i) conWrite("win" + std::to_string(i) + " abcdefghij ");
  conWindow(1, 25, 80, 25);
  conSetAttr(0x70);
  conClrScr();
  conGotoXY(2, 1);
  conWrite("Status");
  conWindow(1, 1, 80, 24);
  conGotoXY(5, 20);
  conWrite("\b\b\a");
  conFlush();
  term.feed(drain());
  for (int y = 0; y < 25; ++y) {
    for (int x = 0; x < 80; ++x) {
      // Cells holding 0x01 are compared as '.', the glyph the mirror sends for it.
      char shown = console.cells[y][x].ch == 1 ? '.' : console.cells[y][x].ch;
      ASSERT_EQ(term.cells[y][x].ch, shown) << x << "," << y;
      ASSERT_EQ(term.cells[y][x].attr, console.cells[y][x].attr) << x << "," << y;
    }
  }
  EXPECT_EQ(term.x, console.cursorX);
  EXPECT_EQ(term.y, console.cursorY);
}

// A terminal nobody reads: writing never blocks, output beyond the backlog is
// dropped, and once the terminal takes bytes again it ends up showing the model.
TEST_F(MirrorTest, AStuckTerminalNeverBlocksAndIsRightOnceItDrains) {
  // Shrinks the pipe to 4096 bytes, which fill early because nothing reads until the loop ends.
  ASSERT_GT(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);  // one page: no room until it is read
  conWindow(1, 1, 80, 24);
  for (int i = 0; i < 20000; ++i) {
    conSetAttr(static_cast<uint8_t>(1 + i % 15));
    conWrite("line " + std::to_string(i) + "\r\n");
    // Each flush has to return while the pipe stays full; if it blocked, the test would hang.
    conFlush();
  }
  // A descriptor of 0 or above means output waits for room; -1 means nothing is held.
  EXPECT_GE(conWaitWritableFd(), 0);  // something is held up: the main loop waits for room
  std::string all = drain();
  EXPECT_LE(all.size(), 4096u);  // dropped, not queued without end
  // Up to 1000 rounds of flushing and draining, until the console holds nothing back.
  for (int i = 0; i < 1000 && conWaitWritableFd() >= 0; ++i) {
    conFlush();
    all += drain();
  }
  EXPECT_EQ(conWaitWritableFd(), -1);
  // Whatever was cut short before it, the screen is sent again from a cancel.
  size_t repaint = all.rfind('\x18');
  ASSERT_NE(repaint, std::string::npos);
  MiniTerminal term;
  // Only the bytes after the last cancel are replayed, onto a blank terminal, so that stretch
  // alone has to rebuild every cell and the cursor.
  term.feed(all.substr(repaint + 1));
  for (int y = 0; y < 25; ++y) {
    for (int x = 0; x < 80; ++x) {
      ASSERT_EQ(term.cells[y][x].ch, console.cells[y][x].ch) << x << "," << y;
      ASSERT_EQ(term.cells[y][x].attr, console.cells[y][x].attr) << x << "," << y;
    }
  }
  EXPECT_EQ(term.x, console.cursorX);
  EXPECT_EQ(term.y, console.cursorY);
  conWrite("after");
  conFlush();
  std::string after = drain();
  EXPECT_EQ(after.find('\x18'), std::string::npos);  // back to sending changes only
  // Once caught up, the five letters go out with at most a short move before them, under 40 bytes
  // in all.
  EXPECT_LT(after.size(), 40u) << after;
  EXPECT_EQ(after.substr(after.size() - 5), "after");
}

}  // namespace
