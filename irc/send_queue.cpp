// The paced send queue: lanes, the server-clock model, partial writes.
#include "irc/send_queue.h"

#include "irc/connection.h"
#include "platform/clock.h"
#include "platform/sockets.h"

constinit SendQueueState sendQueue;

static constexpr int kWouldBlock = 10035;
static constexpr int kAtOnceMax = static_cast<int>(sizeof sendQueue.atOnce / sizeof sendQueue.atOnce[0]);

static int64_t Now() { return sendQueue.nowMs ? sendQueue.nowMs() : platformMonotonicMs(); }

static int64_t CostOf(const ShortString& line) { return kLineCostMs + (line.len * kByteCostMsPer120 + 119) / 120; }

// The command word after an optional ":prefix ".
static bool IsChat(const ShortString& line) {
  std::string_view v = line.view();
  if (!v.empty() && v[0] == ':') {
    size_t sp = v.find(' ');
    v = sp == std::string_view::npos ? std::string_view() : v.substr(sp + 1);
  }
  auto starts = [&](std::string_view word) {
    if (v.size() <= word.size() || v[word.size()] != ' ') return false;
    for (size_t i = 0; i < word.size(); ++i)
      if ((v[i] & ~0x20) != word[i]) return false;
    return true;
  };
  return starts("PRIVMSG") || starts("NOTICE");
}

// Writes what is left of the partial line; true when it has all gone (or
// cannot go: a broken connection is reported by the receive side).
static bool FinishPartial() {
  SendQueueState& q = sendQueue;
  while (q.partialSent < q.partial.len) {
    int n = ServerSend(q.partial.text + q.partialSent, q.partial.len - q.partialSent);
    if (n < 0 && sockErrno() == kWouldBlock) return false;
    if (n <= 0) break;
    q.partialSent += n;
  }
  q.partial.clear();
  q.partialSent = 0;
  return true;
}

static bool Write(const ShortString& line) {
  SendQueueState& q = sendQueue;
  int64_t now = Now();
  q.modelMs = (q.modelMs > now ? q.modelMs : now) + CostOf(line);
  q.partial = line;
  q.partialSent = 0;
  return FinishPartial();
}

static bool Due() { return sendQueue.quitting || sendQueue.modelMs - Now() <= kBurstWindowMs; }

// Only the counts and clocks start afresh: the line slots are read only below
// their counts, and leaving them untouched keeps an idle door's pages unused.
void ResetSendQueue() {
  SendQueueState& q = sendQueue;
  q.callerHead = q.callerCount = 0;
  q.ctcpHead = q.ctcpCount = 0;
  q.atOnceCount = 0;
  q.partial.clear();
  q.partialSent = 0;
  q.modelMs = 0;
  q.quitting = false;
}

void PumpSendQueue() {
  SendQueueState& q = sendQueue;
  if (!FinishPartial()) return;
  while (q.atOnceCount > 0) {
    ShortString line = q.atOnce[0];
    for (int i = 1; i < q.atOnceCount; ++i) q.atOnce[i - 1] = q.atOnce[i];
    --q.atOnceCount;
    if (!Write(line)) return;
  }
  while (q.callerCount > 0 && Due()) {
    ShortString line = q.caller[q.callerHead].text;
    q.callerHead = (q.callerHead + 1) % kSendQueueLines;
    --q.callerCount;
    if (!Write(line)) return;
  }
  while (q.callerCount == 0 && q.ctcpCount > 0 && Due()) {
    ShortString line = q.ctcp[q.ctcpHead];
    q.ctcpHead = (q.ctcpHead + 1) % kCtcpQueueLines;
    --q.ctcpCount;
    if (!Write(line)) return;
  }
}

bool QueueLine(const ShortString& line, SendLane lane) {
  SendQueueState& q = sendQueue;
  if (lane == kLaneAtOnce) {
    if (q.atOnceCount == kAtOnceMax) return false;
    q.atOnce[q.atOnceCount++] = line;
  } else if (lane == kLaneCtcp) {
    if (q.ctcpCount == kCtcpQueueLines) return false;
    q.ctcp[(q.ctcpHead + q.ctcpCount++) % kCtcpQueueLines] = line;
  } else {
    if (q.callerCount == kSendQueueLines) return false;
    QueuedLine& slot = q.caller[(q.callerHead + q.callerCount++) % kSendQueueLines];
    slot.text = line;
    slot.chat = IsChat(line);
  }
  PumpSendQueue();
  return true;
}

int32_t SendQueueDueMs() {
  const SendQueueState& q = sendQueue;
  if (q.partial.len > 0) return kRetryWriteMs;
  if (q.atOnceCount > 0) return 0;
  if (q.callerCount == 0 && q.ctcpCount == 0) return -1;
  if (q.quitting && q.callerCount > 0) return 0;
  int64_t wait = q.modelMs - kBurstWindowMs - Now();
  return wait <= 0 ? 0 : static_cast<int32_t>(wait);
}

int QuitThroughQueue(const ShortString& quitLine) {
  SendQueueState& q = sendQueue;
  int dropped = 0;
  int kept = 0;
  for (int i = 0; i < q.callerCount; ++i) {
    const QueuedLine& line = q.caller[(q.callerHead + i) % kSendQueueLines];
    if (line.chat) {
      ++dropped;
    } else {
      q.caller[(q.callerHead + kept++) % kSendQueueLines] = line;
    }
  }
  q.callerCount = kept;
  if (q.callerCount == kSendQueueLines) {  // only commands, and no room: the last gives way
    --q.callerCount;
    ++dropped;
  }
  q.ctcpCount = 0;  // nobody waits for a reply from someone who is leaving
  QueuedLine& slot = q.caller[(q.callerHead + q.callerCount++) % kSendQueueLines];
  slot.text = quitLine;
  slot.chat = false;
  // Commands typed before the QUIT still go first and in order, now and
  // without the pace: the server reaches the QUIT only after them, and the
  // door waits for the server to act on it.
  q.quitting = true;
  PumpSendQueue();
  return dropped;
}

bool SendQueueBusy() {
  const SendQueueState& q = sendQueue;
  return q.partial.len > 0 || q.atOnceCount > 0 || q.callerCount > 0 || q.ctcpCount > 0;
}
