// The command authority: the permission manifests, the granted and denied
// command tables, the scopes, and the check the bridge runs before every
// page call. Built once at start-up (see capability.h), read-only afterwards.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "context/glob_pattern.h"
#include "context/url_pattern.h"

namespace fh::context {

// Where a call comes from: a page of the program's own (served by its own
// scheme), or a page at some address.
struct CallOrigin {
  bool local = false;
  std::string url;  // the page address when not local

  static CallOrigin Local() { return {true, {}}; }
  static CallOrigin Remote(std::string url) { return {false, std::move(url)}; }
};

// A JSON-shaped scope value; in this program always {"url": <pattern text>}.
using ScopeValue = boost::json::value;

struct ScopeLists {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allow;  // command names, underscores kept
  std::vector<std::string> commands_deny;
  std::optional<std::vector<ScopeValue>> scope_allow;
  std::optional<std::vector<ScopeValue>> scope_deny;
  std::optional<std::vector<std::string>> platforms;  // absent: every platform
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // Identifiers in order: bare ones name permissions of the set's own
  // manifest, "ns:identifier" / "ns:default" those of another.
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission, std::less<>> permissions;  // keyed by identifier, byte order
  std::map<std::string, PermissionSet, std::less<>> permission_sets;
  std::optional<boost::json::value> global_scope_schema;
};

using ManifestMap = std::map<std::string, PermissionManifest, std::less<>>;

// A compiled remote origin pattern with its source text. Each grant entry
// holds its own compiled pattern; the pointer is shared only by copies of
// the entry.
struct OriginPattern {
  std::shared_ptr<const UrlPattern> pattern;
  std::string text;
};

// The origin a grant entry is for: the program's own pages, or remote pages
// whose address an `OriginPattern` accepts.
class GrantOrigin {
 public:
  static GrantOrigin Local() { return GrantOrigin(); }
  static GrantOrigin Remote(OriginPattern pattern) {
    GrantOrigin o;
    o.remote_ = std::move(pattern);
    return o;
  }
  bool is_local() const { return !remote_; }
  // The pattern of a Remote origin; nullptr for Local.
  const OriginPattern* remote() const { return remote_ ? &*remote_ : nullptr; }

 private:
  GrantOrigin() = default;
  std::optional<OriginPattern> remote_;
};

// One entry of the granted or denied table.
struct ResolvedGrant {
  GrantOrigin origin;
  std::vector<GlobPattern> window_patterns;
  std::vector<GlobPattern> webview_patterns;
  std::optional<std::uint64_t> scope_id;
};

// Command key -> entries, ordered by the bytes of the key.
using GrantTable = std::map<std::string, std::vector<ResolvedGrant>, std::less<>>;

// A grant record: which windows / web views, from which origins, get which
// permissions. Only its resolved effect is kept at run time.
struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over web-view labels
  bool local = false;                 // the program's own pages
  std::vector<std::string> remote_urls;
  // References: "identifier" (of the application's own manifest),
  // "ns:identifier", or "ns:default".
  std::vector<std::string> permissions;
};

class CommandAuthority {
 public:
  struct Parts {
    bool has_app_manifest = false;
    ManifestMap manifests;
    GrantTable allowed;
    GrantTable denied;
    std::unordered_map<std::uint64_t, ScopeLists> command_scopes;
    std::map<std::string, ScopeLists, std::less<>> global_scopes;
  };

  // The program's own authority, as build_app_context makes it (see
  // build_command_authority in capability.h). Throws on a failure inside.
  CommandAuthority();
  explicit CommandAuthority(Parts parts) : parts_(std::move(parts)) {}

  bool has_app_manifest() const { return parts_.has_app_manifest; }
  const ManifestMap& manifests() const { return parts_.manifests; }
  const GrantTable& allowed() const { return parts_.allowed; }
  const GrantTable& denied() const { return parts_.denied; }
  const std::unordered_map<std::uint64_t, ScopeLists>& command_scopes() const { return parts_.command_scopes; }
  const std::map<std::string, ScopeLists, std::less<>>& global_scopes() const { return parts_.global_scopes; }

  // The check run for every page call. `key` is the command name exactly as
  // the page sent it; the origin is Local for the program's own pages,
  // otherwise the page's address. Returns the entries of `allowed` that
  // match the call, or nullopt when the call is refused (the caller then
  // answers "Command <key> not allowed by ACL"). Thread-safe: the tables are
  // read-only after construction.
  std::optional<std::vector<const ResolvedGrant*>> resolve_access(std::string_view key, std::string_view window_label,
                                                                  std::string_view webview_label,
                                                                  const CallOrigin& origin) const;

  // The same decision as resolve_access, without collecting the entries;
  // allocates nothing for a canonical page address of ordinary length.
  bool is_allowed(std::string_view key, std::string_view window_label, std::string_view webview_label,
                  const CallOrigin& origin) const;

 private:
  class CallMatcher;
  Parts parts_;
};

}  // namespace fh::context
