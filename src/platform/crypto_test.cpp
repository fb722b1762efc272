#include "platform/crypto.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace platform {
namespace {

struct HashCase {
  std::vector<std::string_view> pieces;
  const char* md5;
  const char* sha256;
};

// RFC 1321's test suite and FIPS 180-2's examples, some fed in pieces: the
// pieces must hash as their concatenation, empty ones included.
TEST(CryptoTest, DigestsMatchThePublishedValues) {
  const HashCase cases[] = {
      {{},
       "d41d8cd98f00b204e9800998ecf8427e",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {{"abc"},
       "900150983cd24fb0d6963f7d28e17f72",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {{"a", "", "bc"},
       "900150983cd24fb0d6963f7d28e17f72",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {{"message ", "digest"}, "f96b697d7cb7938d525a2f31aaf161d0", nullptr},
      {{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"},
       nullptr,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    std::string input;
    for (auto piece : c.pieces) input += std::string(piece) + "|";
    if (c.md5) {
      auto md5 = md5Hex(c.pieces);
      ASSERT_TRUE(md5) << input;
      EXPECT_EQ(*md5, c.md5) << input;
    }
    if (c.sha256) {
      auto sha = sha256Hex(c.pieces);
      ASSERT_TRUE(sha) << input;
      EXPECT_EQ(*sha, c.sha256) << input;
      Sha256 fed;
      for (auto piece : c.pieces) fed.update(piece);
      auto streamed = fed.finishHex();
      ASSERT_TRUE(streamed) << input;
      EXPECT_EQ(*streamed, c.sha256) << "fed piece by piece: " << input;
    }
  }
}

TEST(CryptoTest, RandomBytesFillTheWholeBufferAndDiffer) {
  std::array<unsigned char, 64> first{}, second{};
  ASSERT_TRUE(randomBytes(first));
  ASSERT_TRUE(randomBytes(second));
  EXPECT_NE(first, second);
  // 64 random bytes all zero in their last half is a 2^-256 event: a buffer
  // filled only in part would show it.
  EXPECT_NE(std::vector<unsigned char>(first.begin() + 32, first.end()),
            std::vector<unsigned char>(32, 0));
  EXPECT_TRUE(randomBytes(std::span<unsigned char>()));
}

}  // namespace
}  // namespace platform
