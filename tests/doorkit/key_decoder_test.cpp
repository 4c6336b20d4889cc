// The key decoder: byte sequences in, editing keys out, split across reads at
// every position, with the lone-ESC wait.
#include "doorkit/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using K = KeyKind;

struct Case {
  std::string bytes;
  std::vector<Key> keys;
};

Key C(char c) { return Key{K::kCharacter, c}; }
Key P(K k) { return Key{k, 0}; }

std::string Show(const std::vector<Key>& keys) {
  std::string s;
  for (const Key& k : keys) s += std::to_string(static_cast<int>(k.kind)) + ":" + std::to_string(int(k.byte)) + " ";
  return s;
}

// Feeds bytes [0, split) at t=0, lets a pass run 50 ms later (a slow line:
// nothing more yet), then feeds the rest.
std::vector<Key> Decode(const std::string& bytes, size_t split) {
  keyDecoderReset();
  std::vector<Key> got;
  Key out[2];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == split) {
      Key k;
      if (keyExpire(50, k)) got.push_back(k);
    }
    int n = keyFeed(bytes[i], false, i < split ? 0 : 60, out);
    for (int j = 0; j < n; ++j) got.push_back(out[j]);
  }
  return got;
}

TEST(KeyDecoder, SequencesInAnySplit) {
  const Case cases[] = {
      {"\x1b[A", {P(K::kUp)}},
      {"\x1b[B", {P(K::kDown)}},
      {"\x1b[C", {P(K::kRight)}},
      {"\x1b[D", {P(K::kLeft)}},
      {"\x1b[H", {P(K::kHome)}},
      {"\x1b[F", {P(K::kEnd)}},
      {"\x1b[1~", {P(K::kHome)}},
      {"\x1b[4~", {P(K::kEnd)}},
      {"\x1b[7~", {P(K::kHome)}},
      {"\x1b[8~", {P(K::kEnd)}},
      {"\x1b[3~", {P(K::kDelete)}},
      {"\x1bOA", {P(K::kUp)}},
      {"\x1bOD", {P(K::kLeft)}},
      {"\x1bOH", {P(K::kHome)}},
      {"\x1bOF", {P(K::kEnd)}},
      {"\x1b[1;5C", {P(K::kRight)}},  // with a modifier
      {"\x1b[3;2~", {P(K::kDelete)}},
      // Keys without a meaning here leave nothing behind.
      {"\x1b[5~", {}},
      {"\x1b[2~", {}},
      {"\x1b[15~", {}},
      {"\x1b[[A", {}},
      {"\x1bOP", {}},
      {"\x1b[?1;2Z", {}},
      {"a\x1b[Db", {C('a'), P(K::kLeft), C('b')}},
      {"\x1b\x1b[A", {P(K::kEscape), P(K::kUp)}},
      {"\x1b/q", {P(K::kEscape), C('/'), C('q')}},
      {"\x1b\r", {P(K::kEscape), P(K::kEnter)}},
      {"\x1b[\r", {P(K::kEnter)}},  // a broken sequence is dropped, the byte counts
      {"\r", {P(K::kEnter)}},
      {"\b\x7f", {P(K::kBackspace), P(K::kBackspace)}},
      {"\t", {P(K::kTab)}},
      {"\x10\x0e", {P(K::kHistoryBack), P(K::kHistoryForward)}},
      {std::string("\n\x01\0x", 4), {C('x')}},  // other control bytes never reach the line
      {"\xc3\xa9", {C('\xc3'), C('\xa9')}},
  };
  for (const Case& c : cases) {
    for (size_t split = 0; split <= c.bytes.size(); ++split) {
      SCOPED_TRACE(testing::Message() << "bytes " << testing::PrintToString(c.bytes) << " split " << split);
      EXPECT_EQ(Show(Decode(c.bytes, split)), Show(c.keys));
    }
  }
}

TEST(KeyDecoder, ALoneEscapeCountsAfterTheWait) {
  keyDecoderReset();
  Key out[2];
  EXPECT_EQ(keyFeed('\x1b', false, 1000, out), 0);
  EXPECT_EQ(keyDueMs(1000), kLoneEscapeMs);
  EXPECT_EQ(keyDueMs(1060), 40);
  Key k;
  EXPECT_FALSE(keyExpire(1000 + kLoneEscapeMs - 1, k));
  ASSERT_TRUE(keyExpire(1000 + kLoneEscapeMs, k));
  EXPECT_EQ(k.kind, K::kEscape);
  EXPECT_EQ(keyDueMs(1200), -1);
  // "[" and "A" arriving late are plain characters.
  ASSERT_EQ(keyFeed('[', false, 1200, out), 1);
  EXPECT_EQ(out[0].kind, K::kCharacter);
  ASSERT_EQ(keyFeed('A', false, 1201, out), 1);
  EXPECT_EQ(out[0].byte, 'A');
}

TEST(KeyDecoder, AnUnfinishedSequenceIsDroppedAfterTheWait) {
  keyDecoderReset();
  Key out[2];
  keyFeed('\x1b', false, 0, out);
  keyFeed('[', false, 10, out);
  keyFeed('1', false, 20, out);
  Key k;
  EXPECT_FALSE(keyExpire(kLoneEscapeMs, k));
  EXPECT_EQ(keyDueMs(kLoneEscapeMs), -1);
  ASSERT_EQ(keyFeed('x', false, 200, out), 1);
  EXPECT_EQ(out[0].byte, 'x');
}

TEST(KeyDecoder, LocalScanCodesAreTheSameKeys) {
  const std::pair<int, K> scans[] = {{72, K::kUp},   {80, K::kDown}, {75, K::kLeft},  {77, K::kRight},
                                     {71, K::kHome}, {79, K::kEnd},  {83, K::kDelete}, {59, K::kNone}};
  Key out[2];
  for (auto [scan, kind] : scans) {
    keyDecoderReset();
    EXPECT_EQ(keyFeed(0, true, 0, out), 0);
    int n = keyFeed(static_cast<char>(scan), true, 0, out);
    ASSERT_EQ(n, kind == K::kNone ? 0 : 1) << scan;
    if (n) {
      EXPECT_EQ(out[0].kind, kind) << scan;
    }
  }
  // The local keyboard has waited for its own sequences: its ESC is the key at once.
  keyDecoderReset();
  ASSERT_EQ(keyFeed('\x1b', true, 0, out), 1);
  EXPECT_EQ(out[0].kind, K::kEscape);
  // A 0 from the caller's line is no scan-code prefix: "H" stays a letter.
  keyDecoderReset();
  EXPECT_EQ(keyFeed(0, false, 0, out), 0);
  ASSERT_EQ(keyFeed('H', false, 0, out), 1);
  EXPECT_EQ(out[0].byte, 'H');
}

}  // namespace
