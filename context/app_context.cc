#include "context/app_context.h"

#include <brotli/decode.h>

#include <charconv>
#include <stdexcept>

extern const unsigned char fh_embedded_index_html_br[];
extern const std::size_t fh_embedded_index_html_br_size;

namespace fh::context {

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  auto num = [&](std::uint64_t& out) {
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc() || p == text.data()) return false;
    if (*text.data() == '0' && p - text.data() > 1) return false;  // no leading zeros
    text.remove_prefix(p - text.data());
    return true;
  };
  auto dot = [&] {
    if (text.empty() || text.front() != '.') return false;
    text.remove_prefix(1);
    return true;
  };
  if (!num(v.major) || !dot() || !num(v.minor) || !dot() || !num(v.patch)) return std::nullopt;
  if (!text.empty() && text.front() == '-') {
    auto end = text.find('+');
    v.pre_release = std::string(text.substr(1, end == std::string_view::npos ? text.npos : end - 1));
    if (v.pre_release.empty()) return std::nullopt;
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  if (!text.empty() && text.front() == '+') {
    v.build = std::string(text.substr(1));
    if (v.build.empty()) return std::nullopt;
    text = {};
  }
  if (!text.empty()) return std::nullopt;
  return v;
}

std::optional<std::vector<std::uint8_t>> EmbeddedFiles::get(std::string_view path) const {
  for (const auto& f : files_) {
    if (f.path != path) continue;
    std::vector<std::uint8_t> out;
    BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!s) return std::nullopt;
    const std::uint8_t* next_in = f.compressed.data();
    std::size_t avail_in = f.compressed.size();
    BrotliDecoderResult r;
    do {
      std::uint8_t buf[4096];
      std::uint8_t* next_out = buf;
      std::size_t avail_out = sizeof buf;
      r = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.insert(out.end(), buf, next_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(s);
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::vector<std::string> EmbeddedFiles::paths() const {
  std::vector<std::string> out;
  for (const auto& f : files_) out.push_back(f.path);
  return out;
}

const EmbeddedFiles& compiled_embedded_files() {
  static const EmbeddedFiles files({{"/index.html",
                                     std::vector<std::uint8_t>(fh_embedded_index_html_br,
                                                               fh_embedded_index_html_br + fh_embedded_index_html_br_size)}});
  return files;
}

IconImage default_window_icon() { return {}; }

AppContext build_app_context(const EmbeddedFiles& embedded) {
  AppContext ctx;
  ctx.config.product_name = "fernhollow";
  ctx.config.version = "0.0.1";
  ctx.config.identifier = "co.tallowmere.fernhollow";
  ctx.assets = embedded;
  auto v = parse_semver(ctx.config.version);
  if (!v) throw std::runtime_error("version is not a semantic version");
  ctx.package_info = {ctx.config.product_name, *v, "tallowmere", "", "fernhollow-desktop"};
  return ctx;
}

}  // namespace fh::context
