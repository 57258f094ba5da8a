// Base64, SHA-256 content hashes and UUID version 4 texts.
#include "library/codec.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include "platform/base/posix.h"

namespace fh::library {

// Turns bytes into text in three ways: base64 in four-character groups with a padded tail; SHA-256
// through an OpenSSL digest context that Sha256 owns from construction to destruction, fed by
// update and read out by hex_digest; and version 4 UUIDs built from the operating system's random
// bytes.
std::string encode_base64(std::span<const std::uint8_t> in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t n = in.size();
  // Sized once and written through a pointer: no per-character capacity
  // check, so large documents encode at memory speed.
  std::string out((n * 4) / 3 + 4, '\0');
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
    o += 4;
  }
  // The one or two leftover bytes make a padded final group: the single byte 0x4D splits into 19
  // and 16, giving "TQ==".
  if (n - i == 1) {
    std::uint8_t b = in[i];
    *o++ = kAlphabet[b >> 2];
    *o++ = kAlphabet[(b & 3) << 4];
    *o++ = '=';
    *o++ = '=';
  } else if (n - i == 2) {
    std::uint8_t b0 = in[i], b1 = in[i + 1];
    *o++ = kAlphabet[b0 >> 2];
    *o++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    *o++ = kAlphabet[(b1 & 15) << 2];
    *o++ = '=';
  }
  // The buffer was sized with slack (n = 4 reserves 9 bytes but writes 8), so it is cut back to
  // what was written.
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

// A context that cannot be made or set to SHA-256 throws here, so the other methods use ctx_
// without checking it.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(const void* data, std::size_t size) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size);
}

std::string Sha256::hex_digest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // For SHA-256, len comes back as 32, so the text below is 64 hex digits.
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (unsigned i = 0; i < len; ++i) {
    out[2 * i] = kHex[md[i] >> 4];
    out[2 * i + 1] = kHex[md[i] & 15];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes.data(), bytes.size());
  return h.hex_digest();
}

std::string uuid_v4() {
  std::uint8_t b[16];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for, so the loop keeps filling from where it
  // stopped until all 16 are set.
  while (got < sizeof b) {
    ssize_t n = retry_eintr([&] { return ::getrandom(b + got, sizeof b - got, 0); });
    if (n < 0) throw std::runtime_error("the operating system's random source failed");
    got += static_cast<std::size_t>(n);
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping: 32 digits plus 4 hyphens
    // fill the 36 reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 15]);
  }
  return out;
}

}  // namespace fh::library
