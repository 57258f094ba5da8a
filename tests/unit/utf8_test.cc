// The one strict UTF-8 decoder: well-formedness, decoding one character,
// and the lossy conversion with U+FFFD for each maximal ill-formed subpart.
#include "platform/base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace fh::platform {
namespace {

using namespace std::string_literals;

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8, WellFormednessAndLossyText) {
  struct Case {
    std::string bytes;
    std::string lossy;  // equal to `bytes` exactly when they are well-formed
  };
  const std::string r = kFffd;
  const Case cases[] = {
      // Well-formed.
      {""s, ""s},
      {"plain ascii"s, "plain ascii"s},
      {"\0 nul is a character"s, "\0 nul is a character"s},
      {"caf\xC3\xA9"s, "caf\xC3\xA9"s},
      {"\xE2\x82\xAC"s, "\xE2\x82\xAC"s},
      {"\xF0\x9D\x84\x9E"s, "\xF0\x9D\x84\x9E"s},
      {"\xF0\x9F\x98\x80"s, "\xF0\x9F\x98\x80"s},
      {"\xEF\xBB\xBF"
       "bom"s,
       "\xEF\xBB\xBF"
       "bom"s},
      {"\xED\x9F\xBF"s, "\xED\x9F\xBF"s},          // U+D7FF, below the surrogates
      {"\xEE\x80\x80"s, "\xEE\x80\x80"s},          // U+E000, above them
      {"\xF4\x8F\xBF\xBF"s, "\xF4\x8F\xBF\xBF"s},  // U+10FFFF
      {"0123456789abcdef\xC3\xA9"
       "0123456789abcdef"s,
       "0123456789abcdef\xC3\xA9"
       "0123456789abcdef"s},
      // Overlong forms.
      {"a\xC0\xAD"
       "b"s,
       "a" + r + r + "b"},
      {"\xC0\xAF"s, r + r},
      {"\xC1\xBF"s, r + r},
      {"\xE0\x80\xAF"s, r + r + r},
      {"\xF0\x80\x80\xAF"s, r + r + r + r},
      // Surrogates, and beyond U+10FFFF.
      {"\xED\xA0\x80"s, r + r + r},
      {"\xED\xBF\xBF"s, r + r + r},
      {"\xF4\x90\x80\x80"s, r + r + r + r},
      {"\xF5\x80\x80\x80"s, r + r + r + r},
      {"\xFF"s, r},
      {"\xFE"s, r},
      // Stray continuation bytes and sequences cut short: one U+FFFD for
      // each maximal ill-formed subpart.
      {"\x80"s, r},
      {"\xC3"s, r},
      {"\xE2\x82"s, r},
      {"\xF0\x9D\x84"s, r},
      {"\xC3\x28"s, r + "("},
      {"\xE2\x28\xA1"s, r + "(" + r},
      {"a\xC3(b"s, "a" + r + "(b"},
      {"0123456789abcdef0123456789\xC3"s, "0123456789abcdef0123456789" + r},       // after a long ASCII run
      {"0123456789abcdefg\x80hijklmnop"s, "0123456789abcdefg" + r + "hijklmnop"},  // inside an 8-byte word
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.lossy == c.bytes);
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
  }
}

TEST(Utf8, DecodesOneCharacter) {
  struct Case {
    std::string bytes;
    std::size_t at;
    char32_t code_point;
    std::size_t length;
    bool ok;
  };
  const Case cases[] = {
      {"a", 0, U'a', 1, true},
      {"\0"s, 0, U'\0', 1, true},
      {"x\xC3\xA9", 1, U'\u00E9', 2, true},
      {"\xE6\x97\xA5", 0, U'\u65E5', 3, true},
      {"\xF0\x9F\x98\x80", 0, U'\U0001F600', 4, true},
      {"\xF4\x8F\xBF\xBF", 0, U'\U0010FFFF', 4, true},
      {"\xC0\xAD", 0, 0xFFFD, 1, false},       // overlong: the lead byte alone
      {"\xE0\x9F\xBF", 0, 0xFFFD, 1, false},   // overlong three-byte form
      {"\xED\xA0\x80", 0, 0xFFFD, 1, false},   // surrogate
      {"\xE2\x82", 0, 0xFFFD, 2, false},       // cut short after two bytes
      {"\xF0\x9F\x98(", 0, 0xFFFD, 3, false},  // broken after three
      {"\xAD", 0, 0xFFFD, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const Utf8Char got = decode_utf8(c.bytes, c.at);
    EXPECT_EQ(got.code_point, c.code_point);
    EXPECT_EQ(got.length, c.length);
    EXPECT_EQ(got.ok, c.ok);
  }
}

}  // namespace
}  // namespace fh::platform
