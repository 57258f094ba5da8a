// Building the application context: configuration, package info, icon, embedded page, authority.
#include "context/app_context.h"

#include <brotli/decode.h>

#include <charconv>
#include <stdexcept>

#include "context/capability.h"
#include "context/window_icon.h"

extern const unsigned char fh_embedded_index_html_br[];
extern const std::size_t fh_embedded_index_html_br_size;

namespace fh::context {

namespace {

// Checks only ASCII '0' to '9', so the result does not depend on the locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A numeric version part: digits, no leading zero.
std::optional<std::uint64_t> numeric_part(std::string_view s) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Rejects text that from_chars could not take whole (for "12a" it stops at 'a'), values past the
  // range of std::uint64_t, and empty text; the next line then turns away "07" but keeps "0".
  if (ec != std::errc() || p != s.data() + s.size() || s.empty() || !is_digit(s[0])) return std::nullopt;
  if (s.size() > 1 && s[0] == '0') return std::nullopt;
  return v;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones of a
// pre-release without leading zeros.
bool valid_identifiers(std::string_view s, bool pre_release) {
  // Takes one identifier per pass up to the next dot, so "a..b" and a trailing "a." both reach an
  // empty identifier and fail. The leading-zero rule binds only numeric pre-release identifiers:
  // "alpha.01" fails, while build metadata "01" passes.
  while (true) {
    std::size_t dot = s.find('.');
    std::string_view id = s.substr(0, dot);
    if (id.empty()) return false;
    bool numeric = true;
    for (char c : id) {
      bool alnum = is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!alnum && c != '-') return false;
      numeric = numeric && is_digit(c);
    }
    if (pre_release && numeric && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  // The core ends at the first '-' or '+'. Example: "1.2.3-rc.1+b5" gives core "1.2.3" and rest
  // "-rc.1+b5".
  std::string_view core = text.substr(0, text.find_first_of("-+"));
  std::string_view rest = text.substr(core.size());
  SemVer v;
  std::size_t d1 = core.find('.');
  std::size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto major = numeric_part(core.substr(0, d1));
  auto minor = numeric_part(core.substr(d1 + 1, d2 - d1 - 1));
  auto patch = numeric_part(core.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (!rest.empty() && rest.front() == '-') {
    // The pre-release runs from after the '-' up to the first '+'. In "-rc.1+b5" the '+' is at
    // index 5, so the length is 4 and pre is "rc.1"; removing 1 + 4 characters leaves "+b5" for
    // the build check.
    std::string_view pre = rest.substr(1, rest.find('+') == std::string_view::npos ? rest.npos : rest.find('+') - 1);
    if (!valid_identifiers(pre, true)) return std::nullopt;
    v.pre_release = std::string(pre);
    rest.remove_prefix(1 + pre.size());
  }
  if (!rest.empty() && rest.front() == '+') {
    if (!valid_identifiers(rest.substr(1), false)) return std::nullopt;
    v.build = std::string(rest.substr(1));
    rest = {};
  }
  if (!rest.empty()) return std::nullopt;
  return v;
}

// Each call searches files_ in order and decompresses the first entry whose path matches, with
// nothing cached. An unknown path, a decoder that cannot be created, or a stream that does not end
// in SUCCESS (truncated input stops at NEEDS_MORE_INPUT) all give nullopt.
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
      // The decoder advances next_out past the bytes it wrote, so only this round's output is
      // appended.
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

// Built once, on the first call, from the linked-in compressed bytes. It holds a single
// "/index.html" entry, which stays compressed until get is called.
const EmbeddedFiles& compiled_embedded_files() {
  static const EmbeddedFiles files(
      {{"/index.html", std::vector<std::uint8_t>(fh_embedded_index_html_br,
                                                 fh_embedded_index_html_br + fh_embedded_index_html_br_size)}});
  return files;
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> EmbeddedFiles::iterate() const {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out;
  // Entries that fail to decompress are dropped without notice, so the result can be shorter than
  // paths().
  for (const auto& f : files_)
    if (auto bytes = get(f.path)) out.emplace_back(f.path, std::move(*bytes));
  return out;
}

IconImage default_window_icon() {
  const auto& rgba = default_window_icon_rgba();
  return {rgba.data(), rgba.size(), kIconSize, kIconSize};
}

namespace {

constexpr std::string_view kProductName = "fernhollow";
constexpr std::string_view kVersion = "0.0.1";
constexpr std::string_view kIdentifier = "co.tallowmere.fernhollow";
constexpr std::string_view kAuthors = "tallowmere";
constexpr std::string_view kDescription = "The fernhollow desktop shell \xE2\x80\x94 one web view over the Deno server";
constexpr std::string_view kPackageName = "fernhollow-desktop";
// Compilation fails if the byte length of the description text changes, so any edit to
// kDescription must update this figure too.
static_assert(kDescription.size() == 66);

}  // namespace

// Throws std::runtime_error if kVersion does not parse as a semantic version.
AppContext build_app_context(const EmbeddedFiles& embedded) {
  // 1. Configuration.
  AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.security.asset_scope = {"**"};
  config.frontend_dist = "../dist";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns"};
  config.external_bins = {"binaries/fernhollow-server", "binaries/pandoc", "binaries/quarrystamp"};
  config.packaging.release_number = "1";
  config.packaging.minimum_system_version = "11.0";
  // 2. Assets: an owned copy of the record handed in.
  EmbeddedFiles assets = embedded;
  // 3. Package information.
  auto version = parse_semver(std::string(kVersion));
  if (!version) throw std::runtime_error("version is not a semantic version: " + std::string(kVersion));
  // Takes config.product_name while config is still whole; the std::move(config) below must stay
  // after this line.
  PackageMeta package_info{config.product_name, std::move(*version), kAuthors, kDescription, kPackageName};
  // 4.-7. Manifests, granted table, the global scope of "opener", the authority.
  CommandAuthority authority = build_command_authority();
  // 8. The context.
  return AppContext{std::move(config),       std::move(assets),    default_window_icon(), std::nullopt,
                    std::move(package_info), std::move(authority), std::nullopt};
}

}  // namespace fh::context
