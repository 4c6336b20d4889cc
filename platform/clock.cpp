// The local date and time from the system clock, or from a test's substitute.
#include "platform/clock.h"

#include <atomic>
#include <ctime>

// The substituted source; read by the watchdog thread too, hence atomic.
static std::atomic<PlatformTimeSource> timeSource{nullptr};

static PlatformDateTime realNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &local);
  PlatformDateTime dt{};
  dt.year = local.tm_year + 1900;
  dt.month = local.tm_mon + 1;
  dt.day = local.tm_mday;
  dt.hour = local.tm_hour;
  dt.minute = local.tm_min;
  // A leap second reads as the last ordinary second of the minute.
  dt.second = local.tm_sec > 59 ? 59 : local.tm_sec;
  dt.hundredths = static_cast<int32_t>(ts.tv_nsec / 10000000);
  dt.weekday = local.tm_wday;
  return dt;
}

PlatformDateTime platformNow() {
  PlatformTimeSource source = timeSource.load(std::memory_order_acquire);
  return source ? source() : realNow();
}

void platformSetTimeSource(PlatformTimeSource source) { timeSource.store(source, std::memory_order_release); }

int64_t platformMonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
