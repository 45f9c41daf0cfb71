/*
 * Checks the Blowfish class with fixed known-answer cases. Each key and plaintext pair is
 * enciphered in ECB mode to the expected block, then deciphered back to the plaintext. Further
 * tests cover three rules: ECB treats each 8-byte block on its own, with its two 32-bit halves
 * read big-endian; a buffer ending in a partial block is refused and left untouched; and the
 * constructor rejects an empty key or one longer than kMaxKeySize.
 */
#include "inventory/blowfish.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using inventory::Blowfish;

// Reads the text two characters at a time as one hex byte, so "0123" gives {0x01, 0x23}; an odd
// trailing digit is ignored because the loop needs both characters of a pair.
std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// Lets gtest label a failing case by its key and plaintext text instead of dumping the struct's
// raw bytes.
void PrintTo(const Vector& v, std::ostream* os) { *os << "key " << v.key << " plain " << v.plain; }

// Published single-block test vectors; the last group keeps the plaintext
// and lengthens the key one byte at a time.
constexpr Vector kVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
    {"F0E1D2C3B4A59687", "FEDCBA9876543210", "E87A244E2CC85E82"},
    {"F0E1D2C3B4A5968778", "FEDCBA9876543210", "15750E7A4F4EC577"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F", "FEDCBA9876543210", "93142887EE3BE15C"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
};

class BlowfishVectorTest : public testing::TestWithParam<Vector> {};

// Checks both directions with one key schedule: the enciphered block must equal the expected
// cipher text, and deciphering that result must give back the original plaintext.
TEST_P(BlowfishVectorTest, EnciphersAndDeciphersTheBlock) {
  const Vector& v = GetParam();
  const Blowfish cipher(Hex(v.key));
  std::vector<uint8_t> block = Hex(v.plain);
  ASSERT_TRUE(cipher.EncipherEcb(block));
  EXPECT_EQ(block, Hex(v.cipher));
  ASSERT_TRUE(cipher.DecipherEcb(block));
  EXPECT_EQ(block, Hex(v.plain));
}

INSTANTIATE_TEST_SUITE_P(Published, BlowfishVectorTest, testing::ValuesIn(kVectors));

// Blocks one and three hold the same plaintext, so ECB must give the same cipher text for both,
// and the middle block must not change either of them. The direct EncipherBlock call passes the
// first block as two big-endian words, 0x11111111 each, and must give the same halves that the
// byte-level ECB result shows.
TEST(BlowfishTest, EcbTreatsEveryBlockOnItsOwnWithBigEndianHalves) {
  const Blowfish cipher(Hex("0123456789ABCDEF"));
  std::vector<uint8_t> data =
      Hex("1111111111111111"
          "0000000000000000"
          "1111111111111111");
  ASSERT_TRUE(cipher.EncipherEcb(data));
  const std::vector<uint8_t> expected =
      Hex("61F9C3802281B096"
          "245946885754369A"
          "61F9C3802281B096");
  EXPECT_EQ(data, expected);

  uint32_t left = 0x11111111;
  uint32_t right = 0x11111111;
  cipher.EncipherBlock(left, right);
  EXPECT_EQ(left, 0x61F9C380u);
  EXPECT_EQ(right, 0x2281B096u);
}

// A 10-byte buffer is one full block plus two bytes, and both directions must return false without
// changing a byte. The key length is tested on both sides of its limit: exactly kMaxKeySize is
// accepted and one byte more throws.
TEST(BlowfishTest, RefusesPartialBlocksAndUnusableKeys) {
  const Blowfish cipher(Hex("0123456789ABCDEF"));
  std::vector<uint8_t> data = Hex("00112233445566778899");
  const std::vector<uint8_t> original = data;
  EXPECT_FALSE(cipher.EncipherEcb(data));
  EXPECT_FALSE(cipher.DecipherEcb(data));
  EXPECT_EQ(data, original);

  EXPECT_THROW(Blowfish(std::vector<uint8_t>{}), std::invalid_argument);
  EXPECT_THROW(Blowfish(std::vector<uint8_t>(Blowfish::kMaxKeySize + 1, 1)), std::invalid_argument);
  EXPECT_NO_THROW(Blowfish(std::vector<uint8_t>(Blowfish::kMaxKeySize, 1)));
}

}  // namespace
