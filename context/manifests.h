// The program's permission manifests, held once as a compact table of
// namespaces, command names and default sets, from which the manifest
// records are made at start-up.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "context/authority.h"

namespace fh::context {

// The namespace of the application's own commands.
inline constexpr std::string_view kAppNamespace = "__app-acl__";

// One namespace of the table.
struct NamespaceTable {
  std::string_view key;                        // "core:window"
  std::span<const std::string_view> commands;  // each gets "allow-" and "deny-" permissions
  bool has_default_set = false;
  std::span<const std::string_view> default_set;  // members in stored order
  // Further permissions that name a command other than their own: "ask"
  // gives "allow-ask" / "deny-ask" for `message`.
  std::span<const std::pair<std::string_view, std::string_view>> aliases;
  // A permission that names no command and carries "url" scope values.
  std::string_view scope_permission;
  std::span<const std::string_view> scope_urls;
};

// The 14 namespaces, in the byte order of their keys.
std::span<const NamespaceTable> namespace_tables();

// "allow-" / "deny-" followed by the command with every "_" turned into "-".
std::string permission_identifier(std::string_view prefix, std::string_view command);

// The key under which the page calls `command` of `ns`: the bare name for
// the application's own commands, else "plugin:" + ns without a leading
// "core:" + "|" + command.
std::string command_key(std::string_view ns, std::string_view command);

// The manifests made from the table, keyed by namespace.
ManifestMap build_manifests();

}  // namespace fh::context
