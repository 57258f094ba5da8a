// The program's one grant record and its resolution into the authority's
// tables.
#pragma once

#include <string_view>

#include "context/authority.h"

namespace fh::context {

// The remote origin the program's pages are served from.
inline constexpr std::string_view kRemoteOrigin = "http://127.0.0.1:*";

// The grant record of the window "main": its pages from the program's own
// scheme and from the local server get the application's commands and the
// page services the program uses.
const Capability& main_window_capability();

// Compiles an origin pattern text afresh. Throws std::runtime_error when it
// does not compile.
OriginPattern compile_origin_pattern(std::string_view text);

// Compiles kRemoteOrigin afresh; every Remote entry owns its own.
OriginPattern parse_remote_url_pattern();

struct ResolvedTables {
  GrantTable allowed;
  GrantTable denied;
  std::map<std::string, ScopeLists, std::less<>> global_scopes;
};

// Resolves a grant record against the manifests: every permission a
// reference names (a default set: each of its members, in order) adds one
// grant per command it allows (or denies): a Local entry when the record
// covers the program's own pages, then one Remote entry per remote URL, each
// with freshly compiled label patterns. Permissions without commands add
// their scope values to their namespace's global scope. Throws
// std::runtime_error for a reference that names nothing or a pattern that
// does not compile.
ResolvedTables resolve_capability(const Capability& capability, const ManifestMap& manifests);

// The program's authority: the manifests, the tables resolved from
// main_window_capability(), and has_app_manifest. Throws as above.
CommandAuthority build_command_authority();

}  // namespace fh::context
