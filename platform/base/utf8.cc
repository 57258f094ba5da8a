// The strict UTF-8 decoder (see utf8.h), with an ASCII fast path for long
// texts.
#include "platform/base/utf8.h"

#include <cstdint>
#include <cstring>

namespace fh::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// True when the eight bytes at `p` are all ASCII.
bool ascii_word(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return (word & 0x8080808080808080ULL) == 0;
}

}  // namespace

Utf8Char decode_utf8(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length;
  std::uint8_t lo = 0x80, hi = 0xBF;  // the range allowed for the second byte
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // no overlong three-byte forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;  // no overlong four-byte forms
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kReplacement, 1, false};  // a continuation byte, C0, C1 or F5..FF
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (at + k >= text.size()) return {kReplacement, k, false};
    const std::uint8_t b = byte(at + k);
    const bool fits = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!fits) return {kReplacement, k, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, length, true};
}

bool is_valid_utf8(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    // Eight ASCII bytes at a time: most documents are mostly ASCII.
    if (i + 8 <= n && ascii_word(bytes.data() + i)) {
      i += 8;
      continue;
    }
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Char c = decode_utf8(bytes, i);
    if (!c.ok) return false;
    i += c.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Char c = decode_utf8(bytes, i);
    if (c.ok)
      text.append(bytes.substr(i, c.length));
    else
      text.append("\xEF\xBF\xBD");
    i += c.length;
  }
  return text;
}

}  // namespace fh::platform
