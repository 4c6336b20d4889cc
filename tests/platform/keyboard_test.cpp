// The local keyboard: terminal sequences to PC scan codes, plain bytes, pushed keys.
#include "platform/keyboard.h"

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// kbdReset before and after each test clears pushed keys and the opened keyboard; fds[1] is -1
// once a test has closed it.
class KeyboardTest : public ::testing::Test {
 protected:
  int fds[2] = {-1, -1};
  void SetUp() override {
    kbdReset();
    ASSERT_EQ(pipe(fds), 0);
  }
  void TearDown() override {
    kbdReset();
    close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
  }
  void send(const std::string& s) { ASSERT_EQ(write(fds[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  // Calls kbdReadKey until n keys have come; an extended key counts as two, NUL then its scan
  // code.
  std::string readKeys(size_t n) {
    std::string keys;
    while (keys.size() < n) keys += kbdReadKey();
    return keys;
  }
};

std::string scan(int code) { return std::string(1, '\0') + static_cast<char>(code); }

TEST_F(KeyboardTest, TerminalSequencesBecomeScanCodes) {
  // A pipe is no terminal to tcsetattr, but is read as one.
  kbdInit(fds[0], true);
  struct Case {
    std::string bytes, keys;
  };
  // Several spellings reach one key: ESC [ A and ESC O A both give 72, and ESC [ H and ESC [ 1 ~
  // both give 71. Modifiers as in 1;5C are dropped, LF reads as CR, DEL as backspace, and ESC
  // before a byte that starts no sequence gives both bytes.
  const Case cases[] = {
      {"\x1b[A", scan(72)},      {"\x1b[B", scan(80)},     {"\x1b[D", scan(75)},   {"\x1b[C", scan(77)},
      {"\x1bOA", scan(72)},      {"\x1b[H", scan(71)},     {"\x1b[F", scan(79)},   {"\x1b[1~", scan(71)},
      {"\x1b[4~", scan(79)},     {"\x1b[5~", scan(73)},    {"\x1b[6~", scan(81)},  {"\x1b[2~", scan(82)},
      {"\x1b[3~", scan(83)},     {"\x1bOP", scan(59)},     {"\x1bOS", scan(62)},   {"\x1b[15~", scan(63)},
      {"\x1b[17~", scan(64)},    {"\x1b[21~", scan(68)},   {"\x1b[[A", scan(59)},  {"\x1b[[E", scan(63)},
      {"\x1b[1;5C", scan(77)},   {"\x1b[3;2~", scan(83)},  {"\r", "\r"},           {"\n", "\r"},
      {"\x7f", "\b"},            {"a", "a"},               {"\x1bx", "\x1bx"},
  };
  for (const Case& c : cases) {
    send(c.bytes);
    EXPECT_EQ(readKeys(c.keys.size()), c.keys) << c.bytes.substr(1);
    // No key left over means the whole sequence was consumed.
    EXPECT_FALSE(kbdKeyPressed()) << c.bytes.substr(1);
  }
  send("\x1b[99~z");  // a sequence without a PC key is dropped whole
  EXPECT_EQ(readKeys(1), "z");
}

TEST_F(KeyboardTest, LoneEscapeIsTheEscapeKey) {
  kbdInit(fds[0], true);
  send("\x1b");
  // An ESC with nothing after it comes back as the Escape key, 27, without waiting for more input.
  EXPECT_EQ(kbdReadKey(), 27);
  send("q\x1b");
  EXPECT_EQ(readKeys(2), "q\x1b");
}

TEST_F(KeyboardTest, OtherInputGivesBytesAsTheyComeUntilItEnds) {
  // With false the descriptor is not read as a terminal, so bytes come untranslated.
  kbdInit(fds[0], false);
  EXPECT_EQ(kbdFd(), fds[0]);
  EXPECT_FALSE(kbdKeyPressed());
  send("\x1b[A\r\n\x7f");
  EXPECT_EQ(readKeys(6), "\x1b[A\r\n\x7f");
  close(fds[1]);
  fds[1] = -1;
  EXPECT_EQ(kbdReadKey(), 0);  // ended: no key will come
  EXPECT_FALSE(kbdKeyPressed());
  // Once the input has ended, the keyboard gives up its descriptor.
  EXPECT_EQ(kbdFd(), -1);
}

TEST_F(KeyboardTest, TerminalIsRawWhileOpenAndRestoredAfter) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  kbdInit(slave, true);
  termios t{};
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  // Raw mode: no line editing, no echo and no CR to LF translation.
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
  EXPECT_FALSE(t.c_iflag & ICRNL);
  EXPECT_TRUE(t.c_lflag & ISIG);  // Ctrl-C still ends the door through its exit chain
  ASSERT_EQ(write(master, "\x1b[6~x\r", 7), 7);
  // ESC [ 6 ~ gives scan code 81 as two keys, then x and CR follow: four keys in all.
  EXPECT_EQ(readKeys(4), scan(81) + "x\r");
  kbdReset();
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_TRUE(t.c_lflag & ICANON);
  close(slave);
  close(master);
}

TEST_F(KeyboardTest, PushedKeysComeFirstAndWithoutKeyboard) {
  EXPECT_FALSE(kbdKeyPressed());
  EXPECT_EQ(kbdReadKey(), 0);
  // Built with an explicit length so the embedded NUL is kept; pushed keys are read without any
  // kbdInit.
  kbdPush(std::string("ab\0H", 4));
  EXPECT_TRUE(kbdKeyPressed());
  EXPECT_TRUE(kbdQueued());
  EXPECT_EQ(readKeys(4), std::string("ab\0H", 4));
  EXPECT_FALSE(kbdKeyPressed());
}

}  // namespace
