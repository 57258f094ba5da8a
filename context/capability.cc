// The program's grant record and its resolution into the authority's allowed and denied tables.
#include "context/capability.h"

#include <stdexcept>

#include "context/manifests.h"

namespace fh::context {

// Built once, on the first call, as a function-local static. The web-view list is empty, so
// CallMatcher's label check can succeed only through the window pattern "main". References are
// resolved in list order. Some permissions are reached twice: "core:event:default" also comes in
// through "core:default", and "opener:allow-default-urls" through "opener:default". Each repeat
// appends its entries or scope values again rather than merging them.
const Capability& main_window_capability() {
  static const Capability capability{
      "main-window",
      "The window \"main\": the application's commands and the page services its pages use.",
      {"main"},
      {},
      true,
      {std::string(kRemoteOrigin)},
      {
          "allow-fs-compute-hash",
          "allow-fs-create-file",
          "allow-fs-create-folder",
          "allow-fs-delete-file",
          "allow-fs-list-files",
          "allow-fs-move-file",
          "allow-fs-read-binary-abs",
          "allow-fs-read-file",
          "allow-fs-read-file-abs",
          "allow-fs-register-folder",
          "allow-fs-rename-file",
          "allow-fs-rename-path",
          "allow-fs-stat-path",
          "allow-fs-unwatch-folder",
          "allow-fs-watch-folder",
          "allow-fs-write-file",
          "allow-render-markdown",
          "allow-take-opened-paths",
          "core:default",
          "core:event:default",
          "core:webview:default",
          "core:window:allow-set-title",
          "dialog:default",
          "dialog:allow-open",
          "dialog:allow-save",
          "dialog:allow-message",
          "dialog:allow-ask",
          "dialog:allow-confirm",
          "notification:default",
          "notification:allow-notify",
          "notification:allow-is-permission-granted",
          "notification:allow-request-permission",
          "opener:default",
          "opener:allow-open-url",
          "opener:allow-reveal-item-in-dir",
          "opener:allow-open-path",
          "opener:allow-default-urls",
      }};
  return capability;
}

// Every call compiles afresh. The result holds its compiled pattern through a shared_ptr to const,
// so copies of one returned OriginPattern share it, while separate calls never do.
OriginPattern compile_origin_pattern(std::string_view text) {
  auto compiled = UrlPattern::compile(text);
  if (!compiled) throw std::runtime_error("origin pattern does not compile: " + std::string(text));
  return {std::make_shared<const UrlPattern>(std::move(*compiled)), std::string(text)};
}

OriginPattern parse_remote_url_pattern() { return compile_origin_pattern(kRemoteOrigin); }

namespace {

class Resolver {
 public:
  Resolver(const Capability& capability, const ManifestMap& manifests)
      : capability_(capability), manifests_(manifests) {}

  // Splits at the last colon, so a namespace may itself contain colons.
  // "core:window:allow-set-title" gives namespace "core:window" and name "allow-set-title",
  // "core:default" gives "core" and "default", and a bare "allow-fs-read-file" is looked up in the
  // application's own namespace.
  void resolve_reference(std::string_view ref) {
    std::size_t colon = ref.rfind(':');
    if (colon == std::string_view::npos) return resolve_in(kAppNamespace, ref);
    resolve_in(ref.substr(0, colon), ref.substr(colon + 1));
  }

  // Moves the tables out and leaves this resolver's empty, so call it once, after every reference.
  ResolvedTables take() { return std::move(tables_); }

 private:
  const PermissionManifest& manifest(std::string_view ns) const {
    auto it = manifests_.find(ns);
    if (it == manifests_.end()) throw std::runtime_error("no permission manifest " + std::string(ns));
    return it->second;
  }

  // `name` within namespace `ns`: "default" is the default set.
  void resolve_in(std::string_view ns, std::string_view name) {
    const PermissionManifest& m = manifest(ns);
    // A default set expands member by member, in order. A bare member is looked up in this same
    // namespace, and a member with a colon is resolved as a full reference, which is how the
    // "core" set reaches "core:path", "core:event" and the rest. "default" in a namespace without
    // a default set falls through to the lookup below and throws unless a permission of that name
    // exists.
    if (name == "default" && m.default_set) {
      for (const std::string& member : m.default_set->permissions) {
        if (member.find(':') == std::string::npos)
          resolve_in(ns, member);
        else
          resolve_reference(member);
      }
      return;
    }
    auto it = m.permissions.find(name);
    if (it == m.permissions.end())
      throw std::runtime_error("no permission " + std::string(name) + " in " + std::string(ns));
    grant(ns, it->second);
  }

  void grant(std::string_view ns, const Permission& p) {
    // command_key turns each command into its table key, e.g. "message" in "dialog" becomes
    // "plugin:dialog|message". operator[] creates an empty list for a new key before the entries
    // are appended.
    for (const auto& command : p.commands_allow) add_entries(tables_.allowed[command_key(ns, command)]);
    for (const auto& command : p.commands_deny) add_entries(tables_.denied[command_key(ns, command)]);
    // Only a permission with no commands at all contributes scope values, appended under its
    // namespace's name. A permission that has commands keeps none of its scope values here, and
    // every entry's scope_id stays unset.
    if (p.commands_allow.empty() && p.commands_deny.empty() && (p.scope_allow || p.scope_deny)) {
      ScopeLists& scopes = tables_.global_scopes[std::string(ns)];
      if (p.scope_allow) scopes.allow.insert(scopes.allow.end(), p.scope_allow->begin(), p.scope_allow->end());
      if (p.scope_deny) scopes.deny.insert(scopes.deny.end(), p.scope_deny->begin(), p.scope_deny->end());
    }
  }

  // One grant: a Local entry, then one Remote entry per remote URL.
  void add_entries(std::vector<ResolvedGrant>& entries) const {
    // For main_window_capability, which is local and has one remote URL, each grant adds exactly
    // two entries: Local first, then a Remote one for kRemoteOrigin with its own compiled pattern.
    if (capability_.local) entries.push_back(entry(GrantOrigin::Local()));
    for (const auto& url : capability_.remote_urls)
      entries.push_back(entry(GrantOrigin::Remote(compile_origin_pattern(url))));
  }

  ResolvedGrant entry(GrantOrigin origin) const {
    // Label patterns are compiled for each entry, so no two entries share them.
    ResolvedGrant g{std::move(origin), {}, {}, std::nullopt};
    g.window_patterns = compile_globs(capability_.windows);
    g.webview_patterns = compile_globs(capability_.webviews);
    return g;
  }

  static std::vector<GlobPattern> compile_globs(const std::vector<std::string>& texts) {
    std::vector<GlobPattern> out;
    out.reserve(texts.size());
    for (const auto& t : texts) {
      auto g = GlobPattern::compile(t);
      if (!g) throw std::runtime_error("label pattern does not compile: " + t);
      out.push_back(std::move(*g));
    }
    return out;
  }

  const Capability& capability_;
  const ManifestMap& manifests_;
  ResolvedTables tables_;
};

}  // namespace

ResolvedTables resolve_capability(const Capability& capability, const ManifestMap& manifests) {
  Resolver resolver(capability, manifests);
  for (const auto& ref : capability.permissions) resolver.resolve_reference(ref);
  return resolver.take();
}

CommandAuthority build_command_authority() {
  CommandAuthority::Parts parts;
  parts.manifests = build_manifests();
  ResolvedTables tables = resolve_capability(main_window_capability(), parts.manifests);
  parts.allowed = std::move(tables.allowed);
  parts.denied = std::move(tables.denied);
  parts.global_scopes = std::move(tables.global_scopes);
  // kNamespaces lists kAppNamespace, so this is true here and bare command names are refused
  // unless a grant allows them. command_scopes stays empty.
  parts.has_app_manifest = parts.manifests.contains(kAppNamespace);
  return CommandAuthority(std::move(parts));
}

}  // namespace fh::context
