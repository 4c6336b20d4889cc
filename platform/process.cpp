// The program's arguments, the exit chain, terminal restores, SIGHUP and sleeping.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/console.h"

static std::vector<std::string> arguments;  // argument 0 is the program's full path
static std::atomic<ExitHandler> exitHandler{nullptr};  // head of the exit chain
static std::atomic<bool> exitRunning{false};           // the chain has started: signals wait it out
static std::atomic<bool> hangupSeen{false};            // SIGHUP arrived

inline constexpr int kMaxRestores = 8;
static std::atomic<void (*)()> restores[kMaxRestores];  // terminal restores, in registration order
static std::atomic<int> restoreCount{0};
static std::atomic<bool> restoresRun{false};  // they run once, whichever exit comes first

static bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A Linux shell has removed the quotes that kept this value whole; put them
// back so the switch reader sees what the original command line held.
std::string platformRequoteArgument(const std::string& arg) {
  bool hasBlank = false;
  for (char c : arg) {
    if (c == '"') return arg;
    if (isBlank(c)) hasBlank = true;
  }
  if (!hasBlank) return arg;
  std::string shrunk;
  for (char c : arg) {
    if (isBlank(c)) {
      if (!shrunk.empty() && shrunk.back() == ' ') continue;
      c = ' ';
    }
    shrunk += c;
  }
  size_t keep = (shrunk.size() >= 2 && (shrunk[0] == '-' || shrunk[0] == '/') && shrunk[1] != ' ') ? 2 : 0;
  return shrunk.substr(0, keep) + '"' + shrunk.substr(keep) + '"';
}

static void runRestores() {
  if (restoresRun.exchange(true)) return;
  int n = restoreCount.load();
  for (int i = 0; i < n && i < kMaxRestores; ++i) {
    void (*restore)() = restores[i].load();
    if (restore) restore();
  }
}

static void runExitChain() {
  exitRunning = true;
  for (;;) {
    ExitHandler handler = exitHandler.exchange(nullptr);
    if (!handler) break;
    handler();
  }
}

// Ends the process like a kill on the original platform: the exit chain runs.
// Blocked signals during the run keep a second signal from cutting it short.
static void onTerminate(int sig) {
  if (exitRunning.exchange(true)) return;
  int saved = errno;
  runExitChain();
  conFlushIfOwner();
  runRestores();
  errno = saved;
  _exit(128 + sig);
}

// The self-pipe that wakes the main loop's wait when a signal has set a flag.
static std::atomic<int> wakeWriteFd{-1};
static int wakeReadFd = -1;

static void onHangup(int) {
  hangupSeen = true;
  int fd = wakeWriteFd.load();
  if (fd < 0) return;
  int saved = errno;
  // A full pipe already holds a wake-up; the byte is not needed.
  ssize_t ignored = write(fd, "h", 1);
  (void)ignored;
  errno = saved;
}

// A crash still leaves the terminals usable; then the default action follows.
static void onFatal(int sig) {
  runRestores();
  raise(sig);
}

void platformInitProcess(int argc, char** argv) {
  arguments.clear();
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    arguments.emplace_back(exe, static_cast<size_t>(n));
  } else {
    arguments.emplace_back(argc > 0 && argv[0] ? argv[0] : "");
  }
  for (int i = 1; i < argc; ++i) arguments.push_back(platformRequoteArgument(argv[i] ? argv[i] : ""));

  if (wakeReadFd < 0) {
    int ends[2];
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
      wakeReadFd = ends[0];
      wakeWriteFd = ends[1];
    }
  }

  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGTERM);
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGHUP);
  sa.sa_handler = onTerminate;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sa.sa_handler = onHangup;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // Only where nobody (a sanitizer, a debugger's helper) has claimed the signal.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
    struct sigaction fatal {};
    sigemptyset(&fatal.sa_mask);
    fatal.sa_handler = onFatal;
    fatal.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(sig, &fatal, nullptr);
  }
}

int platformArgCount() { return static_cast<int>(arguments.size()); }

const std::string& platformArg(int i) {
  static const std::string empty;
  if (i < 0 || i >= platformArgCount()) return empty;
  return arguments[static_cast<size_t>(i)];
}

ExitHandler platformSetExitHandler(ExitHandler handler) { return exitHandler.exchange(handler); }

ExitHandler platformExitHandler() { return exitHandler.load(); }

void platformExit(int code) {
  // A handler that itself calls platformExit continues the chain from where it is.
  runExitChain();
  conFlushIfOwner();
  runRestores();
  std::exit(code);
}

void platformImmediateExit(int code) {
  runRestores();
  _exit(code);
}

void platformAddTerminalRestore(void (*restore)()) {
  int i = restoreCount.load();
  if (i >= kMaxRestores) return;
  restores[i].store(restore);
  restoreCount.store(i + 1);
}

bool platformHangupSeen() { return hangupSeen.load(); }

int platformSignalWakeFd() { return wakeReadFd; }

void platformDrainSignalWake() {
  char buf[64];
  if (wakeReadFd < 0) return;
  while (read(wakeReadFd, buf, sizeof buf) > 0) {
  }
}
void platformResetHangup() { hangupSeen = false; }

void platformSleepMs(int ms) {
  conFlushIfOwner();
  if (ms <= 0) return;
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
