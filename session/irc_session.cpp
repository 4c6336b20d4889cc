// The session's IRC identity record and its fixed 236-byte layout.
#include "session/irc_session.h"

SessionState session;

// Field offsets of the record as stored in the NODEINFO files.
static constexpr int kNicknameAt = 0;
static constexpr int kUsernameAt = 11;
static constexpr int kRealnameAt = 32;
static constexpr int kHostnameAt = 73;
static constexpr int kServerAt = 138;
static constexpr int kPortAt = 203;
static constexpr int kChannelAt = 205;

// Each offset must equal the one before plus that field's encoded width, so changing a FixedString
// width breaks the build instead of silently shifting the stored record; the port is two bytes.
static_assert(kUsernameAt == kNicknameAt + FixedString<10>::kWidth);
static_assert(kRealnameAt == kUsernameAt + FixedString<20>::kWidth);
static_assert(kHostnameAt == kRealnameAt + FixedString<40>::kWidth);
static_assert(kServerAt == kHostnameAt + FixedString<64>::kWidth);
static_assert(kPortAt == kServerAt + FixedString<64>::kWidth);
static_assert(kChannelAt == kPortAt + 2);
static_assert(kIrcSessionSize == kChannelAt + FixedString<30>::kWidth);

// Writes every field at its fixed offset and fills all kIrcSessionSize bytes, which
// DecodeIrcSession reads back at the same offsets.
void EncodeIrcSession(const IrcSession& s, uint8_t out[kIrcSessionSize]) {
  s.nickname.encode(out + kNicknameAt);
  s.username.encode(out + kUsernameAt);
  s.realname.encode(out + kRealnameAt);
  s.hostname.encode(out + kHostnameAt);
  s.server.encode(out + kServerAt);
  // The port is stored low byte first: 6667 is 0x1A0B, so out[203] gets 0x0B and out[204] gets
  // 0x1A.
  out[kPortAt] = static_cast<uint8_t>(s.port & 0xff);
  out[kPortAt + 1] = static_cast<uint8_t>(s.port >> 8);
  s.channel.encode(out + kChannelAt);
}

void DecodeIrcSession(const uint8_t in[kIrcSessionSize], IrcSession& s) {
  s.nickname.decode(in + kNicknameAt);
  s.username.decode(in + kUsernameAt);
  s.realname.decode(in + kRealnameAt);
  s.hostname.decode(in + kHostnameAt);
  s.server.decode(in + kServerAt);
  // Rebuilds the port from the low byte plus the high byte shifted up, 0x0B | 0x1A << 8 giving
  // 6667.
  s.port = static_cast<uint16_t>(in[kPortAt] | (in[kPortAt + 1] << 8));
  s.channel.decode(in + kChannelAt);
}
