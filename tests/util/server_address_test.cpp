// Port text with the TLS plus sign, the internal address ranges (IPv4 and
// IPv6, parsed here only: nothing is connected to), the allowed-server list.
#include "util/server_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

// The 16-byte buffer holds either family; IPv4 text is tried first, and the length passed (4 or
// 16) tells IsInternalAddress which one it has.
bool Internal(const char* text) {
  uint8_t a[16];
  if (inet_pton(AF_INET, text, a) == 1) return IsInternalAddress(a, 4);
  // A case string that parses as neither family fails here, instead of silently testing zeroed
  // bytes.
  EXPECT_EQ(inet_pton(AF_INET6, text, a), 1) << text;
  return IsInternalAddress(a, 16);
}

TEST(ServerAddress, InternalRangesAreRecognisedAndPublicOnesAllowed) {
  struct Case { const char* address; bool internal; } cases[] = {
      {"127.0.0.1", true},        {"127.255.255.254", true}, {"0.0.0.0", true},
      {"10.0.0.1", true},         {"10.255.255.255", true},  {"172.16.0.1", true},
      {"172.31.255.255", true},   {"172.15.255.255", false}, {"172.32.0.0", false},
      {"192.168.1.1", true},      {"192.169.0.1", false},    {"169.254.10.20", true},
      {"169.253.0.1", false},     {"100.64.0.1", true},      {"100.127.255.255", true},
      {"100.128.0.1", false},     {"224.0.0.1", true},       {"239.255.255.250", true},
      {"255.255.255.255", true},  {"8.8.8.8", false},        {"130.239.18.160", false},
      {"::", true},               {"::1", true},             {"::2", false},
      {"fe80::1", true},          {"febf::1", true},         {"fec0::1", true},
      {"fc00::1", true},          {"fd12:3456::1", true},    {"ff02::1", true},
      {"ff05::2", true},          {"::ffff:127.0.0.1", true}, {"::ffff:192.168.0.1", true},
      {"::ffff:8.8.8.8", false},  {"2001:db8::1", false},    {"2a01:4f8::1", false},
      {"fb00::1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Internal(c.address), c.internal) << c.address;
  // A length that is neither 4 nor 16 counts as internal.
  uint8_t odd[8] = {};
  EXPECT_TRUE(IsInternalAddress(odd, 8));
}

TEST(ServerAddress, PortTextTakesAPlusForTls) {
  // One leading plus marks TLS; 0 and anything above 65535 are refused, as are a second plus, a
  // minus, letters and empty text.
  struct Case { const char* text; bool ok; uint16_t port; bool tls; } cases[] = {
      {"6667", true, 6667, false}, {"+6697", true, 6697, true}, {"+65535", true, 65535, true},
      {"1", true, 1, false},       {"65536", false, 0, false},  {"0", false, 0, false},
      {"+", false, 0, false},      {"", false, 0, false},       {"66a7", false, 0, false},
      {"-6697", false, 0, false},  {"++6697", false, 0, false}, {"123456", false, 0, false},
  };
  for (const Case& c : cases) {
    uint16_t port = 0;
    bool tls = false;
    EXPECT_EQ(ParsePortText(c.text, port, tls), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(port, c.port) << c.text;
    EXPECT_EQ(tls, c.tls) << c.text;
    // Each accepted text comes back unchanged from PortText, the plus included, so parsing and
    // printing are inverse for these.
    EXPECT_EQ(PortText(port, tls), c.text);
  }
}

TEST(ServerAddress, ListedServersMatchByNameAndPort) {
  // Entries are split by a comma, a space or both. A name with a port must match that port and its
  // TLS mark. IRC.Example.NET has no port and matches any port and TLS setting, and names compare
  // without regard to case.
  const char* list = "irc.libera.chat:+6697, 127.0.0.1:6668 IRC.Example.NET";
  EXPECT_TRUE(ServerListed(list, "irc.libera.chat", 6697, true));
  EXPECT_FALSE(ServerListed(list, "irc.libera.chat", 6697, false));
  EXPECT_FALSE(ServerListed(list, "irc.libera.chat", 6667, false));
  EXPECT_TRUE(ServerListed(list, "127.0.0.1", 6668, false));
  EXPECT_FALSE(ServerListed(list, "127.0.0.1", 6667, false));
  EXPECT_TRUE(ServerListed(list, "irc.example.net", 7000, true));
  // A shorter name that is only a suffix of a listed one does not match.
  EXPECT_FALSE(ServerListed(list, "example.net", 6667, false));
  // An empty list matches nothing.
  EXPECT_FALSE(ServerListed("", "irc.example.net", 6667, false));
}

}  // namespace
