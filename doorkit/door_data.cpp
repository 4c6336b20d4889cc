// The kit's global state and the 71-byte caller record, encoded byte by byte.
#include "doorkit/door_data.h"

// The single kit state; doorReadDropFile replaces its caller record wholesale.
DoorKitState doorKit;

namespace {

// Field offsets of the record; the layout is a file format (NODEINFO files).
constexpr int kOffName = 0;
// A FixedString<21> takes 22 bytes, so the city starts at 22 and takes 37.
constexpr int kOffCity = kOffName + FixedString<21>::kWidth;  // 22
constexpr int kOffAccLev = kOffCity + FixedString<36>::kWidth;  // 59
constexpr int kOffTime = kOffAccLev + 2;                        // 61
constexpr int kOffNode = kOffTime + 4;                          // 65
constexpr int kOffBaud = kOffNode + 1;                          // 66
constexpr int kOffTerm = kOffBaud + 4;                          // 70
static_assert(kOffCity == 22 && kOffAccLev == 59 && kOffTime == 61 && kOffNode == 65 && kOffBaud == 66 &&
              kOffTerm == 70);
// The offsets and the record size cannot drift apart without the build failing.
static_assert(kOffTerm + 1 == kDoorDataSize, "the caller record is 71 bytes");

// Low byte first: 0x1234 is stored as 0x34, 0x12.
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Goes through unsigned so negatives keep their bits: -1 becomes FF FF FF FF.
void put32(uint8_t* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The reverse of put32: FF FF FF FF gives back -1.
int32_t get32(const uint8_t* p) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

}  // namespace

// Writes each field at its offset; node and terminal type take one byte each.
void EncodeDoorData(const DoorData& d, uint8_t out[kDoorDataSize]) {
  d.UserName.encode(out + kOffName);
  d.UserCity.encode(out + kOffCity);
  put16(out + kOffAccLev, d.UserAccLev);
  put32(out + kOffTime, d.UserTime);
  out[kOffNode] = d.UserNode;
  put32(out + kOffBaud, d.UserBaud);
  out[kOffTerm] = d.UserTerm;
}

// Mirrors EncodeDoorData field for field, so a record encoded and decoded comes back the same.
void DecodeDoorData(const uint8_t in[kDoorDataSize], DoorData& d) {
  d.UserName.decode(in + kOffName);
  d.UserCity.decode(in + kOffCity);
  d.UserAccLev = get16(in + kOffAccLev);
  d.UserTime = get32(in + kOffTime);
  d.UserNode = in[kOffNode];
  d.UserBaud = get32(in + kOffBaud);
  d.UserTerm = in[kOffTerm];
}
