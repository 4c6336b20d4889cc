// The main loop's time-out: the minimum over the due times of the paced send
// queue, a lone ESC's timer in the line editor, the status-line clock, the
// time warnings, the time limit, the idle limit and the carrier check of a
// line with modem signals; none at all while a layer under a descriptor (TLS,
// telnet) holds input already taken in. A new term is one more EarlierDue line.
#include "session/main_loop_wait.h"

#include <climits>

#include "doorkit/com_port.h"
#include "doorkit/door_data.h"
#include "doorkit/line_editor.h"
#include "doorkit/time_status.h"
#include "irc/connection.h"
#include "irc/irc_state.h"
#include "irc/send_queue.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "session/main_loop.h"

// The clock reading is taken in hundredths: waking this much after the step
// makes sure the new reading is there.
static constexpr int32_t kStepMarginMs = 10;
static constexpr int32_t kClockStepSeconds = 2;
static constexpr int32_t kWarningSeconds[] = {5 * 60, 3 * 60, 1 * 60};

int32_t EarlierDue(int32_t a, int32_t b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}

int32_t MsUntilClockAdvance(int32_t seconds) {
  if (seconds <= 0) return 0;
  PlatformDateTime now = platformNow();
  int64_t intoStep = (now.second % kClockStepSeconds) * 1000 + now.hundredths * 10;
  int64_t steps = (static_cast<int64_t>(seconds) + kClockStepSeconds - 1) / kClockStepSeconds;
  int64_t ms = steps * kClockStepSeconds * 1000 - intoStep + kStepMarginMs;
  return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
}

// The status line shows the time left, which changes at every clock step.
static int32_t StatusClockDueMs() {
  if (!doorKit.LocalOutput) return kNothingDue;
  if (doorKit.doorTimeLeft != doorKit.doorLastTimeShown) return 0;
  return MsUntilClockAdvance(1);
}

static int32_t TimeWarningDueMs() {
  int32_t left = doorKit.doorTimeLeft;
  for (int32_t at : kWarningSeconds) {
    if (left == at && mainLoop.lastWarnedMinutes != at / 60) return 0;
    if (left > at) return MsUntilClockAdvance(left - at);
  }
  return kNothingDue;
}

static int32_t TimeLimitDueMs() { return MsUntilClockAdvance(doorKit.doorTimeLeft); }

static int32_t IdleLimitDueMs() {
  int64_t idle = static_cast<int64_t>(doorKit.doorTimeNow) - doorKit.doorTimeOutStart;
  int64_t left = static_cast<int64_t>(doorKit.doorInputTimeout) + 1 - idle;
  return MsUntilClockAdvance(left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left));
}

// A pseudo-terminal or socket reports a hang-up to the wait; carrier on a line
// with modem signals can drop silently, so such a line is looked at each allowance.
static int32_t CarrierCheckDueMs() {
  return serialHasModemSignals(doorKit.ActivePort) ? kCarrierAllowanceMs : kNothingDue;
}

int32_t MainLoopWaitMs() {
  // Decrypted or decoded bytes wait above their descriptor, which stays quiet.
  if (ServerInputBuffered()) return 0;
  if (!doorKit.LocalMode && comBufferedInput(doorKit.ActivePort)) return 0;
  int32_t wait = SendQueueDueMs();
  wait = EarlierDue(wait, editorDueMs(platformMonotonicMs()));  // a lone ESC's timer
  if (doorKit.LocalMode) return wait;
  doorUpdateTime();
  wait = EarlierDue(wait, StatusClockDueMs());
  wait = EarlierDue(wait, TimeWarningDueMs());
  wait = EarlierDue(wait, TimeLimitDueMs());
  wait = EarlierDue(wait, IdleLimitDueMs());
  wait = EarlierDue(wait, CarrierCheckDueMs());
  return wait;
}
