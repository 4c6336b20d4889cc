// The paced queue of lines to the server. A short burst leaves at once, then
// lines follow at the pace the strictest common servers (ircu) work through a
// client's input, counting bytes as well as lines; PONG and QUIT never wait
// behind chat, CTCP replies wait in a small lane of their own.
#pragma once

#include <cstdint>

#include "util/short_string.h"

inline constexpr int kSendQueueLines = 64;      // the caller's lines that may wait
inline constexpr int kCtcpQueueLines = 8;       // CTCP replies that may wait: the reply budget
// The model of the server's clock for this client: every line costs a base
// plus its length, and lines go only while the model runs less than the
// window ahead of now. ircu charges 2 s + 1 s per 120 bytes and works through
// input while its clock (whole seconds) is less than 10 s ahead; these figures
// are dearer and the window shorter, so its backlog stays empty: four short
// lines go at once, then one about every 2.5 s.
inline constexpr int64_t kLineCostMs = 2200;
inline constexpr int64_t kByteCostMsPer120 = 1000;  // per 120 bytes of a line
inline constexpr int64_t kBurstWindowMs = 9000;
inline constexpr int32_t kRetryWriteMs = 20;  // a line the socket would not take yet

enum SendLane : int {
  kLaneAtOnce,  // PONG, QUIT: before anything queued, never held
  kLaneCaller,  // registration, commands and chat, in the order given
  kLaneCtcp,    // replies to others' CTCP queries, after the caller's lines
};

struct QueuedLine {
  ShortString text;
  bool chat = false;  // PRIVMSG or NOTICE: may be given up at QUIT
};

struct SendQueueState {
  QueuedLine caller[kSendQueueLines];
  int callerHead = 0, callerCount = 0;
  ShortString ctcp[kCtcpQueueLines];
  int ctcpHead = 0, ctcpCount = 0;
  ShortString atOnce[4];  // PONGs and a QUIT that the socket has not taken yet
  int atOnceCount = 0;
  ShortString partial;    // a line begun on the socket; its rest goes first
  int partialSent = 0;
  int64_t modelMs = 0;    // when the server will have worked through our lines
  bool quitting = false;  // a QUIT is queued: what is before it goes unpaced
  int64_t (*nowMs)() = nullptr;  // the clock; the monotonic one when null
};
extern SendQueueState sendQueue;

// Empties the queue for a new connection (the server's clock starts afresh).
void ResetSendQueue();
// Queues a line (CR LF included) and sends what is due; false when its lane is full.
bool QueueLine(const ShortString& line, SendLane lane);
// Sends what is due now; called on every pass of the main loop.
void PumpSendQueue();
// Milliseconds until the queue next needs a pump, or -1 when nothing waits.
int32_t SendQueueDueMs();
// QUIT: chat still queued is given up (its count returned), commands queued
// before it go now, then the QUIT itself.
int QuitThroughQueue(const ShortString& quitLine);
// Whether anything at all waits to be written.
bool SendQueueBusy();
