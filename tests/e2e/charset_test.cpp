// Character sets end to end: UTF-8 text with IRC colours from another client
// reaches a CP437 caller as CP437 bytes and ANSI colours, a UTF-8 caller as
// UTF-8, and the sysop's UTF-8 terminal as UTF-8.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "tests/e2e/fixture.h"

namespace e2e {
namespace {

const std::string kRed = "\x1b[0;1;31;40m";  // IRC colour 4

// Sets one environment variable for the life of a test.
struct ScopedEnv {
  std::string name, saved;
  bool had = false;
  ScopedEnv(const char* n, const char* value) : name(n) {
    const char* old = getenv(n);
    had = old != nullptr;
    if (had) saved = old;
    if (value) setenv(n, value, 1);
    else unsetenv(n);
  }
  ~ScopedEnv() {
    if (had) setenv(name.c_str(), saved.c_str(), 1);
    else unsetenv(name.c_str());
  }
};

TEST_F(SessionTest, Utf8WithColoursReachesACp437CallerAndTheSysopsUtf8Terminal) {
  ScopedEnv all("LC_ALL", nullptr), ctype("LC_CTYPE", nullptr), lang("LANG", "C.UTF-8");
  IrcClient& observer = Observer();
  Terminal& console = NewConsole();
  DoorOptions options = Options(1);
  options.extra = {"-o+"};
  options.console = &console;
  Door& door = Start(options);
  Terminal& screen = door.line;
  AcceptNickname(screen, "John_Smith");
  JoinTest(screen, observer, "John_Smith");

  ClientSend(observer, "PRIVMSG #test :\x03" "04Gr\xC3\xBC\xC3\x9F" "e\x0f \xE2\x95\x94\xE2\x95\x90 caf\xC3\xA9 \xE2\x82\xAC" "5 \x02" "bold");
  EXPECT_TRUE(TerminalWaitFor(screen, kNick + "<observer> " + kNormal + kRed + "Gr\x81\xE1" "e" + kNormal +
                                          " \xC9\xCD caf\x82 E5 " + kHighlight + "bold" + kNormal + kCrLf))
      << Printable(TerminalRecent(screen));
  // The sysop's mirror holds the same characters, written as UTF-8 for its locale.
  EXPECT_TRUE(TerminalWaitFor(console, "Gr\xC3\xBC\xC3\x9F" "e")) << Printable(TerminalRecent(console));
  EXPECT_TRUE(TerminalWaitFor(console, "\xE2\x95\x94\xE2\x95\x90 caf\xC3\xA9 E5 ")) << Printable(TerminalRecent(console));

  TerminalType(screen, "/quit\r");
  EXPECT_EQ(WaitDoorExit(door), 0) << DoorStderr(door);
}

TEST_F(SessionTest, AUtf8CallerGetsLatin1TextAsUtf8) {
  IrcClient& observer = Observer();
  DoorOptions options = Options(2);
  options.extra = {"-cutf8"};
  Door& door = Start(options);
  Terminal& screen = door.line;
  AcceptNickname(screen, "John_Smith");
  JoinTest(screen, observer, "John_Smith");

  ClientSend(observer, "PRIVMSG #test :caf\xE9 \x93quoted\x94 \xC3\xBC");
  EXPECT_TRUE(TerminalWaitFor(screen, kNick + "<observer> " + kNormal +
                                          "caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D \xC3\xBC" + kCrLf))
      << Printable(TerminalRecent(screen));
  TerminalType(screen, "/quit\r");
  EXPECT_EQ(WaitDoorExit(door), 0) << DoorStderr(door);
}

}  // namespace
}  // namespace e2e
