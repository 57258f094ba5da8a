// Base64: any bytes encode to the padded standard alphabet at the exact
// length, and decode back to themselves.
#include <cstddef>
#include <cstdint>
#include <string>

#include "library/codec.h"
#include "tests/fuzz/support/check.h"

namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// A strict decoder: padding only at the end, unused bits zero.
bool decode(const std::string& text, std::string& out) {
  if (text.size() % 4) return false;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i + pad < text.size(); ++i) {
    int v = sextet(text[i]);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return (acc & ((1u << bits) - 1)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string encoded = fh::library::encode_base64(std::span(data, size));
  FH_FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
  std::string decoded;
  FH_FUZZ_CHECK(decode(encoded, decoded));
  FH_FUZZ_CHECK(decoded == std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
