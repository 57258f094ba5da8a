// The application context: everything the application is built from, made
// once at start-up from compiled-in constants and handed whole to the
// platform's application build.
#pragma once

#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/authority.h"

namespace fh::context {

// The settings that guard the program's pages.
struct SecurityConfig {
  std::optional<std::string> csp;  // absent: no policy added to the program's own pages
  bool freeze_prototype = false;
  bool csp_modification_disabled = false;  // no effect while csp is absent
  std::vector<std::string> asset_scope;    // paths the asset scheme may serve
  bool asset_protocol_enabled = false;     // the asset scheme is registered whatever this says
};

// Packaging settings, at the shell's defaults; nothing at run time reads them.
struct PackagingConfig {
  std::string release_number;
  std::string minimum_system_version;
  std::map<std::string, std::string, std::less<>> disk_image_layout;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<std::string> windows;  // always empty: "main" is opened by the shell
  SecurityConfig security;
  std::string frontend_dist;
  std::optional<std::string> dev_url;
  std::vector<std::string> bundle_icons;
  std::vector<std::string> external_bins;
  std::map<std::string, boost::json::value, std::less<>> plugin_settings;  // empty: every service keeps its defaults
  PackagingConfig packaging;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;
  bool operator==(const SemVer&) const = default;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" by Semantic Versioning 2.0.0
// (numbers without leading zeros; dot-separated identifiers of [0-9A-Za-z-],
// none empty; numeric pre-release identifiers without leading zeros);
// nullopt when it does not parse.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageMeta {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// A window icon in RGBA, 4 bytes a pixel, top row first. The bytes are
// borrowed from read-only program data and live as long as the program.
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
  // Every stored path with its decompressed bytes, in storage order.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> iterate() const;
  const std::vector<std::string>& global_csp_hashes() const { return global_csp_hashes_; }
  // The page's own hashes; none are stored.
  std::vector<std::string> page_csp_hashes(std::string_view path) const {
    auto it = per_page_csp_hashes_.find(path);
    return it == per_page_csp_hashes_.end() ? std::vector<std::string>{} : it->second;
  }
  void setup() const {}

 private:
  std::vector<Entry> files_;
  std::vector<std::string> global_csp_hashes_;
  std::map<std::string, std::vector<std::string>, std::less<>> per_page_csp_hashes_;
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

// Builds the context from constants, with a copy of `embedded` as its
// assets. Throws on a failure inside (a constant that does not parse, a
// pattern that does not compile); the caller treats that as fatal. Meant for
// the context thread at start-up.
AppContext build_app_context(const EmbeddedFiles& embedded);

}  // namespace fh::context
