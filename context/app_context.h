// The application context: everything the application is built from, made
// once at start-up from compiled-in constants and handed whole to the
// platform's application build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/authority.h"

namespace fh::context {

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<std::string> windows;  // always empty: "main" is opened by the shell
  std::optional<std::string> csp;
  bool freeze_prototype = false;
  bool csp_modification_disabled = false;
  std::vector<std::string> asset_scope;
  bool asset_protocol_enabled = false;
  std::string frontend_dist;
  std::optional<std::string> dev_url;
  std::vector<std::string> bundle_icons;
  std::vector<std::string> external_bins;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;
  bool operator==(const SemVer&) const = default;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" by Semantic Versioning 2.0.0; nullopt when it does not parse.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageMeta {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// A window icon in RGBA, 4 bytes a pixel, top row first. The bytes are
// borrowed from read-only program data.
struct IconImage {
  const std::uint8_t* rgba = nullptr;
  std::size_t rgba_size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The icon used for a window that sets none of its own.
IconImage default_window_icon();

// The program's embedded files, stored compressed and decompressed on lookup.
class EmbeddedFiles {
 public:
  struct Entry {
    std::string path;
    std::vector<std::uint8_t> compressed;
  };
  EmbeddedFiles() = default;
  explicit EmbeddedFiles(std::vector<Entry> files) : files_(std::move(files)) {}

  // The decompressed bytes stored under exactly `path`, or nullopt.
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
  // Every stored path, in storage order.
  std::vector<std::string> paths() const;
  const std::vector<std::string>& global_csp_hashes() const { return global_csp_hashes_; }
  std::vector<std::string> page_csp_hashes(std::string_view path) const { return {}; }
  void setup() const {}

 private:
  std::vector<Entry> files_;
  std::vector<std::string> global_csp_hashes_;
};

// The compiled-in embedded files record that run() hands to build_app_context.
const EmbeddedFiles& compiled_embedded_files();

struct AppContext {
  AppConfig config;
  EmbeddedFiles assets;
  std::optional<IconImage> default_window_icon;
  std::optional<std::vector<std::uint8_t>> app_icon;
  PackageMeta package_info;
  CommandAuthority authority;
  std::optional<std::vector<std::string>> global_api_scripts;
};

// Builds the context from constants. Throws on a failure inside (a constant
// that does not parse); the caller treats that as fatal.
AppContext build_app_context(const EmbeddedFiles& embedded);

}  // namespace fh::context
