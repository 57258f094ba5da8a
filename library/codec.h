// Encodings shared by the document library: base64, SHA-256 content hashes,
// random UUIDs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace fh::library {

// RFC 4648 base64, standard alphabet, "=" padding, no line breaks. The
// output is reserved once at (n * 4) / 3 + 4 bytes.
std::string encode_base64(std::span<const std::uint8_t> bytes);
inline std::string encode_base64(std::string_view bytes) {
  return encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// Incremental SHA-256, for content read in chunks.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t size);
  std::string hex_digest();  // ends the hash

 private:
  void* ctx_;
};

// A random UUID version 4 from the operating system's random source, in its
// 36-character hyphenated lower-case form.
std::string uuid_v4();

}  // namespace fh::library
