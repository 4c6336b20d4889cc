// The kit's serial layer over the platform's caller line: the device-control
// packet table, open/close, write, the timed read and the carrier wait.
#include "doorkit/com_port.h"

#include <climits>
#include <cstring>

#include "doorkit/door_data.h"
#include "doorkit/telnet.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/serial.h"
#include "platform/sockets.h"
#include "util/clock.h"

namespace {

constexpr int kCategorySerial = 1;
constexpr int kCategoryGeneral = 11;
constexpr int kFnModemInput = 0x67;
constexpr int kFnReceiveQueue = 0x68;
constexpr int kFnEventWord = 0x72;
constexpr int kGeneralFlushInput = 1;
constexpr int kGeneralFlushOutput = 2;
constexpr int kSystemInvalidFunction = 1;  // a function this system cannot carry out
constexpr int kSystemMoreData = 234;
constexpr int kPollMs = 5;
constexpr uint8_t kCarrierDetect = 0x80;
constexpr uint16_t kEventCharReceived = 0x0001;
constexpr uint16_t kReceiveQueueSize = 4096;  // reported size; only the count is used
constexpr int kMaxPacket = 15;

struct PacketLengths {
  int function;
  int paramBytes;
  int dataBytes;
};

// Serial category: each function's parameter and data packet lengths.
constexpr PacketLengths kSerialPackets[] = {
    {0x41, 2, 0},  {0x42, 3, 0}, {0x43, 5, 0}, {0x44, 1, 0}, {0x45, 0, 2}, {0x46, 2, 2},
    {0x4B, 0, 2},  {0x53, 11, 0}, {0x54, 5, 0}, {0x61, 0, 2}, {0x62, 0, 4}, {0x63, 0, 15},
    {0x64, 0, 1},  {0x65, 0, 1}, {0x66, 0, 1}, {0x67, 0, 1}, {0x68, 0, 4}, {0x69, 0, 4},
    {0x6D, 0, 2},  {0x72, 0, 2}, {0x73, 0, 11}, {0x74, 0, 5},
};

// Carries out one device-control function; sets the data length produced.
int deviceControl(int32_t handle, int category, int function, uint8_t* data, int& dataLen) {
  // Cleared first so every error return reports no data.
  dataLen = 0;
  if (category != kCategorySerial) return kSystemInvalidFunction;
  int fd = static_cast<int>(handle);
  switch (function) {
    case kFnModemInput: {
      uint8_t signals = 0;
      int rc = serialModemSignals(fd, signals);
      if (rc != 0) return rc;
      data[0] = signals;
      dataLen = 1;
      return 0;
    }
    case kFnReceiveQueue: {
      int count = 0;
      // A telnet line counts the typed bytes its decoder holds, not raw ones.
      int rc = telnetOn(handle) ? telnetFill() : serialQueueCount(fd, count);
      // Read after telnetFill so the count includes bytes that fill just decoded; the raw serial
      // count is ignored on a telnet line.
      if (telnetOn(handle)) count = telnetLine.queued;
      if (rc != 0) return rc;
      // Clamped into 16 bits: 70000 gives 0xFFFF and -3 gives 0. Then stored low byte first, so
      // 300 becomes 0x2C, 0x01.
      uint16_t c = static_cast<uint16_t>(count < 0 ? 0 : (count > 0xFFFF ? 0xFFFF : count));
      data[0] = static_cast<uint8_t>(c);
      data[1] = static_cast<uint8_t>(c >> 8);
      // 4096 is stored as 0x00, 0x10.
      data[2] = static_cast<uint8_t>(kReceiveQueueSize);
      data[3] = static_cast<uint8_t>(kReceiveQueueSize >> 8);
      dataLen = 4;
      return 0;
    }
    case kFnEventWord: {
      uint16_t word = 0;
      int rc = telnetOn(handle) ? telnetFill() : serialEventWord(fd, word);
      // On telnet only the character-received bit is made up, and only while the decoder holds
      // typed bytes.
      if (telnetOn(handle) && telnetLine.queued > 0) word = kEventCharReceived;
      if (rc != 0) return rc;
      data[0] = static_cast<uint8_t>(word);
      data[1] = static_cast<uint8_t>(word >> 8);
      dataLen = 2;
      return 0;
    }
    default:
      return kSystemInvalidFunction;
  }
}

// Milliseconds from start to now, compared against the positive time-outs below.
int32_t msSince(const PlatformDateTime& start) { return MsBetween(platformNow(), start); }

}  // namespace

// Finds the function's parameter and data lengths, runs deviceControl into a local buffer, then
// copies exactly the table's data length to the caller. Returns 87 for an unknown function or
// negative handle, and 31 when the produced length disagrees with the table.
int comIOCtl(int32_t handle, int category, int function, void* param, void* data) {
  int paramLen = 0, dataLen = 0;
  uint8_t ownParam = 0, ownData = 0;
  if (category == kCategorySerial) {
    const PacketLengths* found = nullptr;
    // Each function appears once in kSerialPackets, so at most one entry matches.
    for (const PacketLengths& p : kSerialPackets)
      if (p.function == function) found = &p;
    // An unknown serial function is rejected before the handle is looked at.
    if (!found) return kComInvalidParameter;
    paramLen = found->paramBytes;
    dataLen = found->dataBytes;
  } else if (category == kCategoryGeneral &&
             (function == kGeneralFlushInput || function == kGeneralFlushOutput)) {
    // The flush packets are the layer's own: a parameter byte of 0, one data byte.
    paramLen = dataLen = 1;
    // Points at local bytes so the flush needs no buffers from the caller and never writes through
    // its pointers.
    param = &ownParam;
    data = &ownData;
  } else {
    return kComInvalidParameter;
  }
  // Descriptor 0 is a real line here (a BBS may hand the caller over on
  // standard input); only a negative handle means no port.
  if (handle < 0) return kComInvalidParameter;
  if (paramLen == 0) param = nullptr;
  (void)param;
  // 15 bytes holds the largest data packet in the table, function 0x63.
  uint8_t packet[kMaxPacket] = {};
  int got = 0;
  int rc = deviceControl(handle, category, function, packet, got);
  // The caller's buffer is zeroed before rc is checked, so after a failure the wrappers below read
  // 0 from it.
  if (dataLen > 0 && data) std::memset(data, 0, static_cast<size_t>(dataLen));
  if (rc != 0) return rc;
  // Only 0x67, 0x68 and 0x72 produce data, 1, 4 and 2 bytes, matching their table entries.
  if (got != dataLen) return kComGeneralFailure;
  if (dataLen > 0 && data) std::memcpy(data, packet, static_cast<size_t>(dataLen));
  return 0;
}

int comModemInput(int32_t handle, uint8_t& signals) {
  uint8_t packet[1] = {};
  int rc = comIOCtl(handle, kCategorySerial, kFnModemInput, nullptr, packet);
  // On failure packet stays zeroed, so signals reads 0 and carrier looks absent.
  signals = packet[0];
  return rc;
}

int comCommEvent(int32_t handle, uint16_t& event) {
  uint8_t packet[2] = {};
  int rc = comIOCtl(handle, kCategorySerial, kFnEventWord, nullptr, packet);
  event = static_cast<uint16_t>(packet[0] | (packet[1] << 8));
  return rc;
}

int comInQueueCount(int32_t handle, uint16_t& count, uint16_t& size) {
  uint8_t packet[4] = {};
  int rc = comIOCtl(handle, kCategorySerial, kFnReceiveQueue, nullptr, packet);
  count = static_cast<uint16_t>(packet[0] | (packet[1] << 8));
  size = static_cast<uint16_t>(packet[2] | (packet[3] << 8));
  return rc;
}

// On failure the handle is -1, which comIOCtl rejects as no port.
int comOpen(const char* name, int32_t& handle) {
  int fd = -1;
  int rc = serialOpen(name, fd);
  if (rc != 0) {
    handle = -1;
    return rc;
  }
  serialAdopt(fd);
  handle = fd;
  return 0;
}

int comConnect(const char* host, uint16_t port, int32_t& handle) {
  handle = -1;
  uint8_t addr[4];
  if (!sockResolve(host, addr)) return sockErrno();
  int s = sockStream();
  if (s < 0) return sockErrno();
  if (sockConnect(s, addr, port) < 0) {
    int code = sockErrno();
    // A failed connect closes the socket and leaves handle at -1.
    sockClose(s);
    return code;
  }
  serialAdopt(s);
  handle = s;
  return 0;
}

int comClose(int32_t handle) {
  // Telnet state is stopped before its descriptor closes.
  if (telnetOn(handle)) telnetStop();
  return serialClose(static_cast<int>(handle));
}

bool comBufferedInput(int32_t handle) { return telnetOn(handle) && telnetLine.queued > 0; }

int comWrite(int32_t handle, const void* buf, uint32_t count, uint32_t& notWritten) {
  notWritten = 0;
  if (count == 0) return 0;
  // A count above INT_MAX is sent as at most INT_MAX bytes, and notWritten reports the rest.
  int n = count > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
  int written = 0;
  int rc = telnetOn(handle) ? telnetWrite(static_cast<const uint8_t*>(buf), n, written)
                            : serialWrite(static_cast<int>(handle), buf, n, written);
  // Clamping written into 0..n keeps count minus written from wrapping.
  if (written < 0) written = 0;
  if (written > n) written = n;
  notWritten = count - static_cast<uint32_t>(written);
  return rc;
}

// Fills buf to exactly size bytes, reading at most count per pass. With size 10 and count 4,
// passes ask for 4, 4 and 2. Returns 0 only when the buffer is full.
int comRead(int32_t handle, void* buf, uint32_t size, uint32_t count, int32_t timeoutMs) {
  PlatformDateTime start = platformNow();
  // A count of 0 or one larger than size gives 87.
  if (count == 0 || count > size) return kComInvalidParameter;
  uint8_t* out = static_cast<uint8_t*>(buf);
  uint16_t event = 0;
  // The first query discards events from before the read.
  int rc = comCommEvent(handle, event);
  if (rc != 0) return rc;
  uint32_t total = 0;
  uint32_t wanted = count;
  for (;;) {
    // Zeroes the slice about to be read, so bytes not delivered stay 0.
    std::memset(out + total, 0, wanted);
    int want = wanted > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(wanted);
    int got = 0;
    if (telnetOn(handle)) {
      rc = telnetFill();
      got = telnetTake(out + total, want);
      if (got > 0) rc = 0;  // what was decoded is delivered; a lasting fault shows next time
    } else {
      rc = serialRead(static_cast<int>(handle), out + total, want, got);
    }
    // kSystemMoreData still delivers bytes and is treated as success.
    if (rc != 0 && rc != kSystemMoreData) return rc;
    if (got < 0) got = 0;
    if (got > want) got = want;
    // Decided against this pass's request, before wanted is recomputed for the next.
    bool partial = static_cast<uint32_t>(got) < wanted;
    if (got > 0) {
      total += static_cast<uint32_t>(got);
      uint32_t room = size - total;
      wanted = room < count ? room : count;
      if (wanted == 0) return 0;
    }
    // A full chunk reads again at once, without polling the event word.
    if (!partial) continue;
    // Wait until the event word says something arrived.
    for (;;) {
      rc = comCommEvent(handle, event);
      if (rc != 0) return rc;
      if (event & kEventCharReceived) break;
      // The time-out counts from the start of comRead across all passes, not per wait. A negative
      // value waits forever.
      if (timeoutMs >= 0 && msSince(start) > timeoutMs) return kComTimeout;
      platformSleepMs(kPollMs);
    }
  }
}

// Local mode always succeeds. A time-out of 0 checks once and gives -2 if carrier is absent, a
// positive one gives -1 once it passes, and a negative one polls until carrier appears.
int comWaitCarrier(int32_t timeoutMs, int32_t handle) {
  if (doorKit.LocalMode) return 0;
  PlatformDateTime start = platformNow();
  for (;;) {
    uint8_t signals = 0;
    int rc = comModemInput(handle, signals);
    if (rc != 0) return rc;
    if (signals & kCarrierDetect) return 0;
    if (timeoutMs == 0) return kComNoCarrier;
    if (timeoutMs > 0 && msSince(start) > timeoutMs) return kComTimeout;
    platformSleepMs(kPollMs);
  }
}
