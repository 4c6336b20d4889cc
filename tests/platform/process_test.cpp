// Process services: argument re-quoting, the exit chain, signals.
#include "platform/process.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(ProcessTest, RequotesArgumentsHoldingBlanks) {
  // After an option of - or / and one letter, text holding blanks is quoted, with each run of
  // blanks and tabs cut to one space, leading and trailing runs included; text without an option
  // is quoted whole, and text that has no blanks or is already quoted stays as it is.
  const char* cases[][2] = {
      {"-rJohn Smith", "-r\"John Smith\""},
      {"/rJohn   Smith", "/r\"John Smith\""},
      {"-r  a \t b ", "-r\" a b \""},
      {"John Smith", "\"John Smith\""},
      {"-r\"John  Smith\"", "-r\"John  Smith\""},  // already quoted: left alone
      {"-nJoe", "-nJoe"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platformRequoteArgument(c[0]), c[1]) << c[0];
}

TEST(ProcessTest, ArgumentZeroIsTheProgramPath) {
  char self[] = "whatever";
  char a1[] = "-rJohn Smith";
  char a2[] = "-p5";
  char* argv[] = {self, a1, a2, nullptr};
  // Argument 0 is replaced by the program's path from /proc/self/exe, the others are requoted, and
  // any index outside 0 to count - 1 gives an empty string.
  platformInitProcess(3, argv);
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
  ASSERT_GT(n, 0);
  EXPECT_EQ(platformArg(0), std::string(exe, static_cast<size_t>(n)));
  EXPECT_EQ(platformArgCount(), 3);
  EXPECT_EQ(platformArg(1), "-r\"John Smith\"");
  EXPECT_EQ(platformArg(2), "-p5");
  EXPECT_EQ(platformArg(3), "");
  EXPECT_EQ(platformArg(-1), "");
}

TEST(ProcessTest, HangupSetsTheFlag) {
  char self[] = "x";
  char* argv[] = {self, nullptr};
  platformInitProcess(1, argv);
  platformResetHangup();
  EXPECT_FALSE(platformHangupSeen());
  // platformInitProcess catches SIGHUP, so it sets the flag instead of ending the process; raise
  // delivers it before returning.
  raise(SIGHUP);
  EXPECT_TRUE(platformHangupSeen());
  platformResetHangup();
  EXPECT_FALSE(platformHangupSeen());
}

// Handlers in the style of the door: each puts back the one it replaced.
ExitHandler previousA = nullptr, previousB = nullptr;
// Puts back the handler it replaced before writing its letter, so the chain goes on to the next
// older handler.
void handlerA() {
  platformSetExitHandler(previousA);
  fputs("A", stderr);
}
void handlerB() {
  platformSetExitHandler(previousB);
  fputs("B", stderr);
}
void handlerBExits() {
  platformSetExitHandler(previousB);
  fputs("B", stderr);
  platformExit(9);
}
void restoreR() { fputs("R", stderr); }

// Installs the restore step R, then A, then the given handler as newest; previousB ends up holding
// handlerA.
void installChain(ExitHandler second) {
  char self[] = "x";
  char* argv[] = {self, nullptr};
  platformInitProcess(1, argv);
  platformAddTerminalRestore(restoreR);
  previousA = platformSetExitHandler(handlerA);
  previousB = platformSetExitHandler(second);
}

TEST(ProcessDeathTest, ExitRunsChainNewestFirstThenRestores) {
  // Handlers run newest first, B then A, then the terminal restore R, and the process exits with
  // the code given.
  EXPECT_EXIT(
      {
        installChain(handlerB);
        platformExit(7);
      },
      ::testing::ExitedWithCode(7), "^BAR$");
}

TEST(ProcessDeathTest, HandlerThatExitsLetsTheChainFinish) {
  // B calls platformExit(9) inside the chain: A and R still run once each, and the exit code
  // becomes 9.
  EXPECT_EXIT(
      {
        installChain(handlerBExits);
        platformExit(7);
      },
      ::testing::ExitedWithCode(9), "^BAR$");
}

TEST(ProcessDeathTest, TermAndIntRunTheChain) {
  // Each signal runs the chain and ends the process with 128 plus its number, e.g. 143 for SIGTERM
  // (15); pause waits for the delivery.
  for (int sig : {SIGTERM, SIGINT}) {
    EXPECT_EXIT(
        {
          installChain(handlerB);
          kill(getpid(), sig);
          for (;;) pause();
        },
        ::testing::ExitedWithCode(128 + sig), "^BAR$");
  }
}

TEST(ProcessDeathTest, ImmediateExitSkipsTheChain) {
  // Exits with the code at once: no handler runs, only the terminal restore.
  EXPECT_EXIT(
      {
        installChain(handlerB);
        platformImmediateExit(13);
      },
      ::testing::ExitedWithCode(13), "^R$");
}

TEST(ProcessDeathTest, CrashRestoresTerminals) {
  // The process still dies of SIGABRT, but the terminal restore runs first.
  EXPECT_EXIT(
      {
        installChain(handlerB);
        abort();
      },
      ::testing::KilledBySignal(SIGABRT), "^R$");
}

// Writes to a pipe nobody reads: with SIGPIPE ignored the write just fails.
void writeToClosedPipe() {
  char self[] = "x";
  char* argv[] = {self, nullptr};
  platformInitProcess(1, argv);
  int fds[2];
  if (pipe(fds) != 0) _exit(2);
  close(fds[0]);
  // Exits 0 only if the write failed; SIGPIPE left at its default would kill the child and fail
  // the exit-code check.
  ssize_t n = write(fds[1], "x", 1);
  _exit(n < 0 ? 0 : 1);
}

TEST(ProcessDeathTest, SigpipeIsIgnored) {
  EXPECT_EXIT(writeToClosedPipe(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
