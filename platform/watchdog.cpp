// The watchdog thread: ends the process when a guarded call overruns or carrier
// drops. It sleeps while nothing is armed; while armed it waits for the call's
// deadline or a hang-up of the caller's line, and polls carrier only on a line
// whose carrier can drop unreported (modem signals, or no line given).
#include "platform/watchdog.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/serial.h"

inline constexpr int kWatchdogExitCode = 13;
// How often carrier is looked at where a drop is not reported to a wait.
inline constexpr int kCarrierPollMs = 1000;

// Shared with the thread; each field is one atomic word, no locks.
struct WatchdogState {
  std::atomic<uint64_t> armed{0};    // generation of the guarded call, 0 when none runs
  std::atomic<uint64_t> lastGeneration{0};
  std::atomic<int64_t> startMs{0};   // monotonic start of the guarded call
  std::atomic<int> limitSeconds{0};  // 0 or less: no time test
  std::atomic<int (*)()> carrierCheck{nullptr};
  std::atomic<int> line{-1};         // the caller's line, -1 when not known
  std::atomic<bool> idle{false};     // the thread sleeps until the next arm
  std::atomic<bool> started{false};  // the thread exists
  int wake = -1;                     // eventfd: an arm while the thread is idle
};
static WatchdogState watchdog;

// Ends the process only if the call armed as `generation` is still running.
static void endIfStillArmed(uint64_t generation) {
  if (watchdog.armed.load() == generation) platformImmediateExit(kWatchdogExitCode);
}

// Waits up to `ms` (-1: no limit) for the wake-up and, when `line` >= 0, for
// the line's hang-up; true when the line hung up.
static bool waitFor(int ms, int line) {
  pollfd p[2] = {{watchdog.wake, POLLIN, 0}, {line, POLLRDHUP, 0}};
  int r = poll(p, line >= 0 ? 2 : 1, ms);
  if (r <= 0) return false;
  if (p[0].revents & POLLIN) {
    uint64_t count = 0;
    ssize_t got = read(watchdog.wake, &count, sizeof count);
    (void)got;
  }
  return line >= 0 && (p[1].revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL));
}

static void sleepUntilArmed() {
  watchdog.idle.store(true);
  if (watchdog.armed.load() == 0) waitFor(-1, -1);
  watchdog.idle.store(false);
}

static void* watchdogThread(void*) {
  uint64_t lineIgnoredFor = 0;  // a call whose line reported a hang-up that carrier denies
  int64_t carrierLostAt = -1;   // when a carrier check last ended reporting carrier absent
  for (;;) {
    uint64_t generation = watchdog.armed.load();
    if (generation == 0) {
      sleepUntilArmed();
      continue;
    }
    // The fields may belong to a newer call already; the generation check decides.
    int64_t start = watchdog.startMs.load();
    int limit = watchdog.limitSeconds.load();
    int (*carrier)() = watchdog.carrierCheck.load();
    int line = watchdog.line.load();
    bool pollCarrier = carrier && (line < 0 || serialHasModemSignals(line));
    // A check that found carrier absent while this call already ran counts for
    // it too: checking again would give a call that is stuck another second.
    if (carrier && carrierLostAt >= start) endIfStillArmed(generation);
    // Whole seconds count: the call overruns once more than `limit` of them have passed.
    int64_t deadline = start + (limit + 1) * 1000LL;
    int64_t now = platformMonotonicMs();
    if (limit > 0 && now >= deadline) {
      endIfStillArmed(generation);
      continue;
    }
    int64_t wait = limit > 0 ? deadline - now : -1;
    if (pollCarrier && (wait < 0 || wait > kCarrierPollMs)) wait = kCarrierPollMs;
    bool watchLine = carrier && !pollCarrier && lineIgnoredFor != generation;
    bool hungUp = waitFor(static_cast<int>(wait), watchLine ? line : -1);
    // The carrier check itself allows a second on a dead line: a call that
    // returns meanwhile leaves the hang-up to the main loop.
    if ((hungUp || pollCarrier) && watchdog.armed.load() == generation && carrier() != 0) {
      carrierLostAt = platformMonotonicMs();
      endIfStillArmed(generation);
    }
    if (hungUp) lineIgnoredFor = generation;  // reported once, or it would wake the thread at once again
  }
  return nullptr;
}

static void startThread() {
  if (watchdog.started.exchange(true)) return;
  watchdog.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The thread takes no signals: they belong to the main thread's exit chain.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  pthread_t thread;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (pthread_create(&thread, &attr, watchdogThread, nullptr) != 0) watchdog.started = false;
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void platformWatchdogArm(int limitSeconds, int (*carrierCheck)(), int line) {
  // Disarmed while the fields change, so the thread never pairs them with an old generation.
  watchdog.armed.store(0);
  watchdog.startMs.store(platformMonotonicMs());
  watchdog.limitSeconds.store(limitSeconds);
  watchdog.carrierCheck.store(carrierCheck);
  watchdog.line.store(line);
  watchdog.armed.store(watchdog.lastGeneration.fetch_add(1) + 1);
  startThread();
  // A thread that is watching an earlier call wakes at that call's deadline,
  // which is sooner than this one's; only a sleeping one needs the nudge.
  if (watchdog.idle.load() && watchdog.wake >= 0) {
    uint64_t one = 1;
    ssize_t put = write(watchdog.wake, &one, sizeof one);
    (void)put;
  }
}

void platformWatchdogDisarm() { watchdog.armed.store(0); }
