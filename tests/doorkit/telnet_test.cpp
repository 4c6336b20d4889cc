// The telnet layer: decoding split at every position, option answers that
// never loop, IAC doubling, and the line over a socket through the com layer.
#include <gtest/gtest.h>

#include <string>

#include "doorkit/com_port.h"
#include "doorkit/door_data.h"
#include "doorkit/telnet.h"
#include "kit_test_support.h"

using namespace kittest;

namespace {

// Each value is cast to char, so 255 becomes the byte 0xFF.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// data holds what the decoder passes on as typed; reply holds what it asks to be sent back to the
// client.
struct Decoded {
  std::string data, reply;
};

// Decodes `in` in pieces cut at `cuts` (ascending positions).
Decoded decodeSplit(TelnetDecoder& d, const std::string& in, const std::vector<size_t>& cuts) {
  // One decoder carries its state across the pieces, so a command cut in two must still decode as
  // a whole. Each piece is checked against the bounds that telnetReplyRoom gives callers for
  // sizing their buffers.
  Decoded out;
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(in.size());
  for (size_t to : ends) {
    int n = static_cast<int>(to - from);
    std::vector<uint8_t> data(in.size() + 1), reply(3 * in.size() + 1);
    int dataLen = 0, replyLen = 0;
    telnetDecode(d, reinterpret_cast<const uint8_t*>(in.data() + from), n, data.data(), dataLen, reply.data(),
                 replyLen);
    EXPECT_LE(dataLen, n);
    EXPECT_LE(replyLen, telnetReplyRoom(n));
    out.data.append(reinterpret_cast<char*>(data.data()), static_cast<size_t>(dataLen));
    out.reply.append(reinterpret_cast<char*>(reply.data()), static_cast<size_t>(replyLen));
    from = to;
  }
  return out;
}

// Telnet command codes. Option 0 is binary, 1 is echo and 3 is suppress-go-ahead.
const int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240, NOP = 241, GA = 249;

struct DecodeCase {
  const char* what;
  std::string in, data, reply;
  bool offered;  // the door's offers were sent first
};

// CR NUL and CR LF both become a single CR, even with a command between the CR and the NUL.
// Agreement to the door's own offers is never answered, and a repeated request is not answered
// twice. A trailing IAC is held until the next piece arrives.
std::vector<DecodeCase> decodeCases() {
  return {
      {"plain text", "hello", "hello", "", true},
      {"IAC IAC is one 0xFF", bytes({'a', IAC, IAC, 'b'}), bytes({'a', 255, 'b'}), "", true},
      {"CR NUL is one Enter", bytes({'x', 13, 0, 'y'}), bytes({'x', 13, 'y'}), "", true},
      {"CR LF is one Enter", bytes({'x', 13, 10, 13, 0}), bytes({'x', 13, 13}), "", true},
      {"lone LF and NUL stay", bytes({10, 0}), bytes({10, 0}), "", true},
      {"CR then a command then NUL", bytes({13, IAC, NOP, 0, 'z'}), bytes({13, 'z'}), "", true},
      {"CR IAC IAC keeps the 0xFF", bytes({13, IAC, IAC, 0}), bytes({13, 255, 0}), "", true},
      {"commands without option", bytes({'a', IAC, NOP, IAC, GA, IAC, SE, 'b'}), "ab", "", true},
      {"subnegotiation with IAC IAC inside",
       bytes({'a', IAC, SB, 24, 0, 'v', 't', IAC, IAC, 1, IAC, SE, 'b'}), "ab", "", true},
      {"answers to our offers are not answered",
       bytes({IAC, DO, 1, IAC, DO, 3, IAC, DO, 0, IAC, WILL, 3, IAC, WILL, 0, 'k'}), "k", "", true},
      {"a repeated DO ECHO is not answered again", bytes({IAC, DO, 1, IAC, DO, 1}), "", "", true},
      {"unsupported options are refused",
       bytes({IAC, DO, 24, IAC, WILL, 31, IAC, WILL, 1, IAC, DO, 34}),
       "", bytes({IAC, WONT, 24, IAC, DONT, 31, IAC, DONT, 1, IAC, WONT, 34}), true},
      {"DONT ECHO after it was on is acknowledged", bytes({IAC, DO, 1, IAC, DONT, 1, IAC, DONT, 1}), "",
       bytes({IAC, WONT, 1}), true},
      {"WONT to our DO is not answered", bytes({IAC, WONT, 0, IAC, WONT, 0}), "", "", true},
      {"without offers, a DO ECHO is agreed to", bytes({IAC, DO, 1, IAC, WILL, 3}), "",
       bytes({IAC, WILL, 1, IAC, DO, 3}), false},
      {"WONT after WILL is acknowledged", bytes({IAC, WILL, 0, IAC, WONT, 0}), "", bytes({IAC, DO, 0, IAC, DONT, 0}),
       false},
      {"IAC at the very end waits for more", bytes({'q', IAC}), "q", "", true},
  };
}

// Each case is decoded whole, cut at every single position, and one byte at a time. Each split
// uses a fresh decoder, and all splits must give the same data and reply.
TEST(TelnetDecode, EveryCaseAtEverySplit) {
  for (const DecodeCase& c : decodeCases()) {
    // Whole, at every single cut, and one byte at a time.
    std::vector<std::vector<size_t>> splits = {{}};
    for (size_t i = 1; i < c.in.size(); ++i) splits.push_back({i});
    std::vector<size_t> each;
    for (size_t i = 1; i < c.in.size(); ++i) each.push_back(i);
    splits.push_back(each);
    for (const auto& cuts : splits) {
      TelnetDecoder d;
      if (c.offered) {
        uint8_t offers[16];
        telnetOffers(d, offers);
      }
      Decoded got = decodeSplit(d, c.in, cuts);
      std::string at = cuts.size() == 1 ? std::to_string(cuts[0]) : std::to_string(cuts.size()) + " cuts";
      EXPECT_EQ(got.data, c.data) << c.what << " split " << at;
      EXPECT_EQ(got.reply, c.reply) << c.what << " split " << at;
    }
  }
}

// The offers are WILL echo, suppress-go-ahead and binary, then DO suppress-go-ahead and binary.
// Encoding doubles each 0xFF and leaves NUL and CR alone, so six bytes become eight.
TEST(TelnetDecode, OffersAndEncoding) {
  TelnetDecoder d;
  uint8_t out[16];
  int n = telnetOffers(d, out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)),
            bytes({IAC, WILL, 1, IAC, WILL, 3, IAC, WILL, 0, IAC, DO, 3, IAC, DO, 0}));

  const uint8_t in[] = {'a', 255, 255, 0, 13, 'b'};
  uint8_t enc[12];
  n = telnetEncode(in, 6, enc);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(enc), static_cast<size_t>(n)),
            bytes({'a', 255, 255, 255, 255, 0, 13, 'b'}));
}

// Reads everything the client end holds now (the door's writes are done by then).
std::string drain(SocketLine& line) {
  std::string got;
  char buf[256];
  while (waitReadable(line.caller, 0)) {
    ssize_t n = read(line.caller, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

class TelnetLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetKit();
    doorKit.LocalMode = false;
  }
  // Stops telnet handling so that its state does not carry into the next test.
  void TearDown() override { telnetStop(); }
};

TEST_F(TelnetLineTest, ComLayerSeesOnlyTypedBytes) {
  SocketLine line;
  // Starting telnet on a handle sends the door's offers at once.
  telnetStart(line.door);
  EXPECT_EQ(drain(line), bytes({IAC, WILL, 1, IAC, WILL, 3, IAC, WILL, 0, IAC, DO, 3, IAC, DO, 0}));

  // Negotiation alone: nothing to read, and the refusal goes back.
  line.send(bytes({IAC, DO, 1, IAC, WILL, 24}));
  ASSERT_TRUE(waitReadable(line.door));
  uint16_t count = 9, size = 0;
  EXPECT_EQ(comInQueueCount(line.door, count, size), 0);
  EXPECT_EQ(count, 0);
  uint16_t event = 1;
  EXPECT_EQ(comCommEvent(line.door, event), 0);
  EXPECT_EQ(event, 0);
  EXPECT_EQ(drain(line), bytes({IAC, DONT, 24}));
  char c = 0;
  EXPECT_EQ(comRead(line.door, &c, 1, 1, 50), kComTimeout);

  // Typed text with a command inside and a CR NUL line end.
  line.send(bytes({'h', IAC, NOP, 'i', IAC, IAC, 13, 0}));
  ASSERT_TRUE(waitReadable(line.door));
  EXPECT_EQ(comInQueueCount(line.door, count, size), 0);
  EXPECT_EQ(count, 4);
  EXPECT_TRUE(comBufferedInput(line.door));
  std::string typed;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(comRead(line.door, &c, 1, 1, 1000), 0);
    typed += c;
  }
  EXPECT_EQ(typed, bytes({'h', 'i', 255, 13}));
  EXPECT_FALSE(comBufferedInput(line.door));

  // Output: every 0xFF doubled, the rest unchanged.
  uint32_t notWritten = 9;
  const char out[] = {'o', static_cast<char>(255), 'k'};
  EXPECT_EQ(comWrite(line.door, out, 3, notWritten), 0);
  EXPECT_EQ(notWritten, 0u);
  EXPECT_EQ(drain(line), bytes({'o', 255, 255, 'k'}));
}

// Telnet is started on a different handle, so the 0xFF written on this one goes out undoubled.
// After the stop, telnetOn is false even for the handle it was started on.
TEST_F(TelnetLineTest, OtherHandlesAndAStoppedLineAreUntouched) {
  SocketLine line;
  telnetStart(line.door + 100);
  drain(line);
  uint32_t notWritten = 0;
  const char out[] = {static_cast<char>(255)};
  EXPECT_EQ(comWrite(line.door, out, 1, notWritten), 0);
  EXPECT_EQ(drain(line), bytes({255}));
  telnetStop();
  EXPECT_FALSE(telnetOn(line.door + 100));
}

// The byte typed before the hang-up is still delivered. comWaitCarrier is then expected to return
// nonzero.
TEST_F(TelnetLineTest, HangUpIsSeenAsOnAnySocket) {
  SocketLine line;
  telnetStart(line.door);
  drain(line);
  line.send(bytes({IAC, WILL, 3, 'x'}));
  line.hangUp();
  ASSERT_TRUE(waitReadable(line.door));
  char c = 0;
  EXPECT_EQ(comRead(line.door, &c, 1, 1, 1000), 0);
  EXPECT_EQ(c, 'x');
  EXPECT_NE(comWaitCarrier(0, line.door), 0);
}

}  // namespace
