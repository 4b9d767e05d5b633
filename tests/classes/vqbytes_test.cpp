// The byte-order helpers: each width in both orders against bytes written
// out by hand, with high bits set in every byte position so that a lost
// shift or a sign extension shows.
#include "classes/vqbytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

struct widthcase {
  const char* name;
  uint64_t value;
  std::string little;  // the value's bytes, least significant first
};

const widthcase cases16[] = {
    {"low byte high bit", 0x0080, bytes({0x80, 0x00})},
    {"high byte high bit", 0x80FF, bytes({0xFF, 0x80})},
    {"distinct bytes", 0x1234, bytes({0x34, 0x12})},
};
const widthcase cases32[] = {
    {"all ones", 0xFFFFFFFFu, bytes({0xFF, 0xFF, 0xFF, 0xFF})},
    {"distinct bytes", 0x80C0E0F1u, bytes({0xF1, 0xE0, 0xC0, 0x80})},
    {"one in the top byte", 0x01000000u, bytes({0x00, 0x00, 0x00, 0x01})},
};
const widthcase cases64[] = {
    {"distinct bytes", 0x8899AABBCCDDEEF1ull, bytes({0xF1, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88})},
    {"high half only", 0x0000008000000000ull, bytes({0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00})},
};

std::string reversed(const std::string& s) { return std::string(s.rbegin(), s.rend()); }

template <size_t N, typename Put, typename Get>
void check(const widthcase (&cases)[N], Put put, Get get, const char* order, bool little) {
  for (const widthcase& c : cases) {
    SCOPED_TRACE(std::string(order) + ": " + c.name);
    const std::string expect = little ? c.little : reversed(c.little);
    char out[8] = {};
    put(out, c.value);
    EXPECT_EQ(std::string(out, expect.size()), expect);
    EXPECT_EQ(get(expect.data()), c.value);
  }
}

TEST(VQbytes, LittleAndBigEndianPutAndGetEveryWidth) {
  check(
      cases16, [](char* p, uint64_t v) { vqputle16(p, uint16_t(v)); },
      [](const char* p) { return uint64_t(vqgetle16(p)); }, "le16", true);
  check(
      cases32, [](char* p, uint64_t v) { vqputle32(p, uint32_t(v)); },
      [](const char* p) { return uint64_t(vqgetle32(p)); }, "le32", true);
  check(
      cases64, [](char* p, uint64_t v) { vqputle64(p, v); }, [](const char* p) { return vqgetle64(p); }, "le64", true);
  check(
      cases16, [](char* p, uint64_t v) { vqputbe16(p, uint16_t(v)); },
      [](const char* p) { return uint64_t(vqgetbe16(p)); }, "be16", false);
  check(
      cases32, [](char* p, uint64_t v) { vqputbe32(p, uint32_t(v)); },
      [](const char* p) { return uint64_t(vqgetbe32(p)); }, "be32", false);
  check(
      cases64, [](char* p, uint64_t v) { vqputbe64(p, v); }, [](const char* p) { return vqgetbe64(p); }, "be64", false);
}

// The message areas are unsigned char: the little-endian helpers take them
// as they are, and a put writes its own bytes only.
TEST(VQbytes, LittleEndianWritesOnlyItsBytesOfAnUnsignedArea) {
  unsigned char area[8];
  for (unsigned char& b : area) b = 0xAA;
  vqputle32(area + 2, 0x01020304u);
  const unsigned char expect[8] = {0xAA, 0xAA, 0x04, 0x03, 0x02, 0x01, 0xAA, 0xAA};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(area[i], expect[i]) << i;
  EXPECT_EQ(vqgetle32(area + 2), 0x01020304u);
  EXPECT_EQ(static_cast<int32_t>(vqgetle32(area + 4)), static_cast<int32_t>(0xAAAA0102u));
}

}  // namespace
