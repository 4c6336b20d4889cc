// The watchdog thread: ends the process when a guarded call overruns or carrier drops.
#include "platform/watchdog.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <ctime>

#include "platform/clock.h"
#include "platform/process.h"

inline constexpr int kWatchdogExitCode = 13;
inline constexpr int kWatchdogPollMs = 150;

// Shared with the thread; each field is one atomic word, no locks.
struct WatchdogState {
  std::atomic<uint64_t> armed{0};    // generation of the guarded call, 0 when none runs
  std::atomic<uint64_t> lastGeneration{0};
  std::atomic<int64_t> startMs{0};   // monotonic start of the guarded call
  std::atomic<int> limitSeconds{0};  // 0 or less: no time test
  std::atomic<int (*)()> carrierCheck{nullptr};
  std::atomic<bool> started{false};  // the thread exists
};
static WatchdogState watchdog;

static void pauseMs(int ms) {
  timespec t{0, static_cast<long>(ms) * 1000000L};
  nanosleep(&t, nullptr);
}

// Ends the process only if the call armed as `generation` is still running.
static void endIfStillArmed(uint64_t generation) {
  if (watchdog.armed.load(std::memory_order_acquire) == generation) platformImmediateExit(kWatchdogExitCode);
}

static void* watchdogThread(void*) {
  for (;;) {
    pauseMs(kWatchdogPollMs);
    uint64_t generation = watchdog.armed.load(std::memory_order_acquire);
    if (generation == 0) continue;
    int64_t start = watchdog.startMs.load();
    int limit = watchdog.limitSeconds.load();
    int (*carrier)() = watchdog.carrierCheck.load();
    // The fields may belong to a newer call already; the generation check below decides.
    int64_t elapsedSeconds = (platformMonotonicMs() - start) / 1000;
    if (limit > 0 && elapsedSeconds > limit) endIfStillArmed(generation);
    if (carrier && carrier() != 0) endIfStillArmed(generation);
  }
  return nullptr;
}

static void startThread() {
  if (watchdog.started.exchange(true)) return;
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

void platformWatchdogArm(int limitSeconds, int (*carrierCheck)()) {
  // Disarmed while the fields change, so the thread never pairs them with an old generation.
  watchdog.armed.store(0, std::memory_order_release);
  watchdog.startMs.store(platformMonotonicMs());
  watchdog.limitSeconds.store(limitSeconds);
  watchdog.carrierCheck.store(carrierCheck);
  watchdog.armed.store(watchdog.lastGeneration.fetch_add(1) + 1, std::memory_order_release);
  startThread();
}

void platformWatchdogDisarm() { watchdog.armed.store(0, std::memory_order_release); }
