// Random ids: the UUID form and its version check.
#include "library/codec.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace fh::library {
namespace {

// The cases cover the three padding lengths: one input byte gives two characters and "==", two
// give three and "=", three give four with no padding. The last case splits into the 6-bit values
// 62, 63, 62, 63, which reach the alphabet's final two characters.
TEST(Base64, MatchesRfc4648Vectors) {
  // RFC 4648 section 10, plus bytes that use the last two alphabet characters.
  std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(encode_base64(in), out) << in;
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The same three bytes fed in two update calls must give the one-shot digest, so state carried
  // between calls is checked.
  Sha256 chunked;
  chunked.update("a", 1);
  chunked.update("bc", 2);
  EXPECT_EQ(chunked.hex_digest(), sha256_hex("abc"));
}

TEST(Uuid, IsVersion4LowerCaseAndFresh) {
  // Only lower-case hex matches. The third group must start with 4 and the fourth with 8, 9, a or
  // b.
  std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto u = uuid_v4();
    EXPECT_TRUE(std::regex_match(u, form)) << u;
    seen.insert(u);
  }
  // Each id was inserted into a set, so any repeat among the 100 would leave it smaller.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace fh::library
