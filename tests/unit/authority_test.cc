// The permission manifests, the granted table resolved from the program's
// grant record, and the command check.
#include "context/authority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "context/app_context.h"
#include "context/capability.h"
#include "context/manifests.h"

namespace fh::context {
namespace {

// The authority is built once and shared by every test that does not build its own.
const CommandAuthority& authority() {
  static const CommandAuthority a = build_command_authority();
  return a;
}

// The result of find is dereferenced without a check, so ns must name a manifest that exists.
const PermissionManifest& manifest(std::string_view ns) { return authority().manifests().find(ns)->second; }

// Keys come back in the map's iteration order, which the sortedness check at 315 relies on.
std::vector<std::string> keys_of(const PermissionManifest& m) {
  std::vector<std::string> out;
  for (const auto& [k, p] : m.permissions) out.push_back(k);
  return out;
}

// Each entry holds a namespace, its permission count, and its default-set size, or nullopt when it
// has no default set. "core" has no permissions of its own, yet it has a nine-member default set
// made of other manifests' defaults (see 326).
TEST(Manifests, FourteenInKeyOrderWithTheirCounts) {
  const std::vector<std::pair<std::string, std::pair<std::size_t, std::optional<std::size_t>>>> expected = {
      {"__app-acl__", {36, std::nullopt}},
      {"core", {0, 9}},
      {"core:app", {30, 8}},
      {"core:event", {8, 4}},
      {"core:image", {10, 5}},
      {"core:menu", {44, 22}},
      {"core:path", {16, 8}},
      {"core:resources", {2, 1}},
      {"core:tray", {24, 12}},
      {"core:webview", {36, 4}},
      {"core:window", {156, 28}},
      {"dialog", {10, 3}},
      {"notification", {32, 16}},
      {"opener", {7, 3}}};
  // The per-manifest counts sum to 411: 36 + 0 + 30 + 8 + 10 + 44 + 16 + 2 + 24 + 36 + 156 + 10 +
  // 32 + 7.
  ASSERT_EQ(authority().manifests().size(), 14u);
  std::size_t i = 0, total = 0;
  for (const auto& [ns, m] : authority().manifests()) {
    SCOPED_TRACE(ns);
    // The comparison is positional, so manifests() must iterate in key order. "__app-acl__" comes
    // first because '_' (0x5F) sorts before 'c'.
    EXPECT_EQ(ns, expected[i].first);
    EXPECT_EQ(m.permissions.size(), expected[i].second.first);
    ASSERT_EQ(m.default_set.has_value(), expected[i].second.second.has_value());
    if (m.default_set) {
      EXPECT_EQ(m.default_set->permissions.size(), *expected[i].second.second);
      EXPECT_EQ(m.default_set->identifier, "default");
      EXPECT_EQ(m.default_set->description, "");
    }
    EXPECT_TRUE(m.permission_sets.empty());
    EXPECT_FALSE(m.global_scope_schema);
    total += m.permissions.size();
    ++i;
  }
  EXPECT_EQ(total, 411u);
}

TEST(Manifests, PermissionsFollowTheNamingRule) {
  for (const auto& [ns, m] : authority().manifests()) {
    for (const auto& [id, p] : m.permissions) {
      SCOPED_TRACE(ns + " " + id);
      EXPECT_EQ(id, p.identifier);
      EXPECT_FALSE(p.description);
      EXPECT_FALSE(p.platforms);
      EXPECT_FALSE(p.scope_deny);
      // allow-default-urls is exempt from the rest of the rule. It carries a URL scope and no
      // command (see 357), and it has no deny twin (see 368).
      if (id == "allow-default-urls") continue;
      EXPECT_FALSE(p.scope_allow);
      // The prefix decides which list is filled. An allow- permission names exactly one command in
      // commands_allow and leaves commands_deny empty; a deny- permission is the reverse.
      const bool allow = id.starts_with("allow-");
      const auto& named = allow ? p.commands_allow : p.commands_deny;
      EXPECT_TRUE((allow ? p.commands_deny : p.commands_allow).empty());
      ASSERT_EQ(named.size(), 1u);
      // In dialog, ask and confirm both map onto the message command rather than onto a command
      // named after themselves.
      if (ns == "dialog" && (id.ends_with("-ask") || id.ends_with("-confirm"))) {
        EXPECT_EQ(named[0], "message");
      } else {
        EXPECT_EQ(permission_identifier(allow ? "allow-" : "deny-", named[0]), id);
      }
      // The deny twin exists for every allow permission, and the other way round.
      std::string twin = allow ? "deny-" + id.substr(6) : "allow-" + id.substr(5);
      EXPECT_TRUE(m.permissions.contains(twin)) << twin;
    }
  }
}

TEST(Manifests, IdentifierEdgeCases) {
  // Underscores in the command become hyphens after the prefix. A name without underscores, such
  // as "new", passes through unchanged.
  EXPECT_EQ(permission_identifier("allow-", "fetch_data_store_identifiers"), "allow-fetch-data-store-identifiers");
  EXPECT_EQ(permission_identifier("deny-", "new"), "deny-new");
  EXPECT_EQ(manifest("core:app").permissions.at("allow-fetch-data-store-identifiers").commands_allow,
            std::vector<std::string>{"fetch_data_store_identifiers"});
  EXPECT_EQ(manifest("core:menu").permissions.at("allow-remove-at").commands_allow,
            std::vector<std::string>{"remove_at"});

  auto menu = keys_of(manifest("core:menu"));
  auto pos = [](const std::vector<std::string>& v, std::string_view s) {
    return std::find(v.begin(), v.end(), s) - v.begin();
  };
  // Keys are compared byte by byte. After "window", '-' (0x2D) sorts before 's', and at 310 '-'
  // sorts before the 'i' of "maximizable".
  EXPECT_LT(pos(menu, "allow-set-as-window-menu"), pos(menu, "allow-set-as-windows-menu-for-nsapp"));
  EXPECT_LT(pos(menu, "allow-remove"), pos(menu, "allow-remove-at"));
  auto window = keys_of(manifest("core:window"));
  EXPECT_LT(pos(window, "allow-set-max-size"), pos(window, "allow-set-maximizable"));
  // The two keys match up to "maximiz", where 'a' sorts before 'e'.
  EXPECT_LT(pos(window, "allow-is-maximizable"), pos(window, "allow-is-maximized"));
  // Every allow before every deny, and byte order throughout.
  for (const auto& [ns, m] : authority().manifests()) {
    auto keys = keys_of(m);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << ns;
  }
  // The same identifier in several manifests allows each its own command.
  for (auto ns : {"core:image", "core:menu", "core:tray"}) EXPECT_TRUE(manifest(ns).permissions.contains("allow-new"));
  EXPECT_TRUE(manifest("core:window").permissions.contains("allow-show"));
  EXPECT_TRUE(manifest("notification").permissions.contains("allow-show"));
}

// Default sets keep the order they were stored in and are not sorted. For example, core:event
// lists listen, unlisten, emit and emit-to.
TEST(Manifests, DefaultSetsKeepTheirStoredOrder) {
  auto set = [](std::string_view ns) { return manifest(ns).default_set->permissions; };
  using V = std::vector<std::string>;
  EXPECT_EQ(set("core"), (V{"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                            "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                            "core:tray:default"}));
  EXPECT_EQ(set("core:event"), (V{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));
  EXPECT_EQ(set("dialog"), (V{"allow-message", "allow-save", "allow-open"}));
  EXPECT_EQ(set("opener"), (V{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
  EXPECT_EQ(set("core:app")[2], "allow-shell-version");
  EXPECT_EQ(set("core:webview"), (V{"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                                    "allow-internal-toggle-devtools"}));
  EXPECT_EQ(set("notification").front(), "allow-is-permission-granted");
  EXPECT_EQ(set("notification").back(), "allow-permission-state");
  EXPECT_EQ(set("core:window").back(), "allow-internal-toggle-maximize");
  // Default sets hold only allow permissions of their own manifest.
  for (const auto& [ns, m] : authority().manifests()) {
    // "core" is skipped because its members are qualified references such as "core:path:default",
    // not local allow- permissions.
    if (!m.default_set || ns == "core") continue;
    for (const auto& member : m.default_set->permissions) {
      EXPECT_TRUE(member.starts_with("allow-")) << ns << " " << member;
      EXPECT_TRUE(m.permissions.contains(member)) << ns << " " << member;
    }
  }
}

TEST(Manifests, DialogAndOpenerExceptions) {
  const auto& dialog = manifest("dialog");
  for (auto id : {"allow-ask", "allow-confirm", "allow-message"})
    EXPECT_EQ(dialog.permissions.at(id).commands_allow, std::vector<std::string>{"message"}) << id;
  for (auto id : {"deny-ask", "deny-confirm", "deny-message"})
    EXPECT_EQ(dialog.permissions.at(id).commands_deny, std::vector<std::string>{"message"}) << id;
  // In byte order, "allow-ask" is the first key of dialog.
  EXPECT_EQ(keys_of(dialog).front(), "allow-ask");

  const auto& opener = manifest("opener");
  const Permission& urls = opener.permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.commands_allow.empty());
  EXPECT_TRUE(urls.commands_deny.empty());
  ASSERT_TRUE(urls.scope_allow);
  std::vector<std::string> texts;
  // Each scope entry is an object with a single "url" key.
  for (const auto& v : *urls.scope_allow) {
    ASSERT_TRUE(v.is_object());
    ASSERT_EQ(v.as_object().size(), 1u);
    texts.emplace_back(v.as_object().at("url").as_string());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_FALSE(opener.permissions.contains("deny-default-urls"));
}

// ---------------------------------------------------------------------------

TEST(GrantedTable, KeysInByteOrder) {
  const GrantTable& allowed = authority().allowed();
  ASSERT_EQ(allowed.size(), 133u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : allowed) keys.push_back(k);
  // The bare "fs_" commands sort before every "plugin:" key because 'f' < 'p'. "render_markdown"
  // and "take_opened_paths" sort after them because 'r' and 't' > 'p'.
  for (std::size_t i = 0; i < 16; ++i) EXPECT_TRUE(keys[i].starts_with("fs_")) << keys[i];
  EXPECT_EQ(keys[0], "fs_compute_hash");
  EXPECT_EQ(keys[15], "fs_write_file");
  EXPECT_EQ(keys[16], "plugin:app|bundle_type");
  EXPECT_EQ(keys[130], "plugin:window|title");
  EXPECT_EQ(keys[131], "render_markdown");
  EXPECT_EQ(keys[132], "take_opened_paths");
  // Per namespace, as "plugin:<ns>|".
  std::map<std::string, int> per_ns;
  for (const auto& k : keys)
    if (k.starts_with("plugin:")) ++per_ns[k.substr(7, k.find('|') - 7)];
  // The keys use the short namespace without "core:", which is why "plugin:core:window|set_title"
  // is refused at 525. The 115 plugin keys plus 16 fs_ keys plus 2 others make 133.
  EXPECT_EQ(per_ns, (std::map<std::string, int>{{"app", 8},
                                                {"dialog", 3},
                                                {"event", 4},
                                                {"image", 5},
                                                {"menu", 22},
                                                {"notification", 16},
                                                {"opener", 3},
                                                {"path", 8},
                                                {"resources", 1},
                                                {"tray", 12},
                                                {"webview", 4},
                                                {"window", 29}}));
  EXPECT_TRUE(allowed.contains("plugin:app|shell_version"));
  EXPECT_TRUE(allowed.contains("plugin:window|set_title"));
  for (auto absent : {"plugin:window|set_size", "plugin:window|close", "plugin:app|app_hide",
                      "plugin:webview|create_webview", "plugin:window|center"})
    EXPECT_FALSE(allowed.contains(absent)) << absent;
}

TEST(GrantedTable, GrantCountsAndEntryShape) {
  const GrantTable& allowed = authority().allowed();
  std::map<std::size_t, int> keys_by_grants;
  std::set<std::string> two_grants;
  std::size_t entries = 0;
  std::set<const UrlPattern*> origin_patterns;
  std::set<const GlobPattern*> window_patterns;
  for (const auto& [key, list] : allowed) {
    SCOPED_TRACE(key);
    // Each grant adds a pair of entries: a local one at an even index and a remote one at the next
    // odd index (see 423). So the entry count is twice the number of grants.
    ASSERT_EQ(list.size() % 2, 0u);
    ++keys_by_grants[list.size() / 2];
    if (list.size() == 4) two_grants.insert(key);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const ResolvedGrant& e = list[i];
      ++entries;
      EXPECT_EQ(e.origin.is_local(), i % 2 == 0);
      if (!e.origin.is_local()) {
        EXPECT_EQ(e.origin.remote()->text, "http://127.0.0.1:*");
        origin_patterns.insert(e.origin.remote()->pattern.get());
        // A use count of 1 shows that each remote entry owns its own pattern object and does not
        // share it. That is why 447 finds 151 distinct patterns, one per grant.
        EXPECT_EQ(e.origin.remote()->pattern.use_count(), 1);
      }
      ASSERT_EQ(e.window_patterns.size(), 1u);
      EXPECT_EQ(e.window_patterns[0].text(), "main");
      window_patterns.insert(&e.window_patterns[0]);
      EXPECT_TRUE(e.webview_patterns.empty());
      EXPECT_FALSE(e.scope_id);
    }
  }
  // The grants total 117 × 1 + 15 × 2 + 1 × 4 = 151, and doubling gives the 302 entries checked at
  // 445.
  EXPECT_EQ(keys_by_grants, (std::map<std::size_t, int>{{1, 117}, {2, 15}, {4, 1}}));
  // dialog|message collects four grants, which gives 8 entries.
  EXPECT_EQ(allowed.at("plugin:dialog|message").size(), 8u);
  EXPECT_EQ(two_grants, (std::set<std::string>{
                            "plugin:dialog|open", "plugin:dialog|save", "plugin:event|emit", "plugin:event|emit_to",
                            "plugin:event|listen", "plugin:event|unlisten", "plugin:notification|is_permission_granted",
                            "plugin:notification|notify", "plugin:notification|request_permission",
                            "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
                            "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
                            "plugin:webview|webview_position", "plugin:webview|webview_size"}));
  EXPECT_EQ(entries, 302u);
  EXPECT_EQ(window_patterns.size(), 302u);
  EXPECT_EQ(origin_patterns.size(), 151u);
}

TEST(GrantedTable, DeniedEmptyAndOpenerScopeTwice) {
  EXPECT_TRUE(authority().denied().empty());
  EXPECT_TRUE(authority().command_scopes().empty());
  EXPECT_TRUE(authority().has_app_manifest());
  const auto& scopes = authority().global_scopes();
  ASSERT_EQ(scopes.size(), 1u);
  ASSERT_EQ(scopes.begin()->first, "opener");
  const ScopeLists& opener = scopes.begin()->second;
  EXPECT_TRUE(opener.deny.empty());
  std::vector<std::string> urls;
  for (const auto& v : opener.allow) urls.emplace_back(v.as_object().at("url").as_string());
  // Global scopes are appended without removing duplicates, so the four opener URL patterns appear
  // twice.
  EXPECT_EQ(urls, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*", "mailto:*", "tel:*",
                                            "http://*", "https://*"}));
}

TEST(GrantedTable, ReferencesThatNameNothingFailTheBuild) {
  // Three failure kinds each make the build throw: an unknown permission in a known namespace, an
  // unknown namespace, and a remote URL that is not a valid pattern.
  ManifestMap manifests = build_manifests();
  Capability c = main_window_capability();
  c.permissions = {"core:window:allow-no-such-thing"};
  EXPECT_THROW(resolve_capability(c, manifests), std::runtime_error);
  c.permissions = {"nowhere:default"};
  EXPECT_THROW(resolve_capability(c, manifests), std::runtime_error);
  c.permissions = {"allow-fs-list-files"};
  c.remote_urls = {"not a pattern"};
  EXPECT_THROW(resolve_capability(c, manifests), std::runtime_error);
}

TEST(GrantedTable, DenyPermissionsGoToTheDeniedTableAndWin) {
  ManifestMap manifests = build_manifests();
  Capability c = main_window_capability();
  // The deny is added alongside the capability's existing allow. The denied table must override it
  // for this one command only (see 490).
  c.permissions.push_back("deny-fs-list-files");
  ResolvedTables t = resolve_capability(c, manifests);
  CommandAuthority::Parts parts;
  parts.has_app_manifest = true;
  parts.allowed = std::move(t.allowed);
  parts.denied = std::move(t.denied);
  ASSERT_EQ(parts.denied.size(), 1u);
  CommandAuthority a(std::move(parts));
  // resolve_access returns nullopt to refuse a call. Otherwise it returns the grants that matched.
  EXPECT_FALSE(a.resolve_access("fs_list_files", "main", "main", CallOrigin::Local()));
  EXPECT_FALSE(a.is_allowed("fs_list_files", "main", "main", CallOrigin::Local()));
  EXPECT_TRUE(a.resolve_access("fs_read_file", "main", "main", CallOrigin::Local()));
}

// ---------------------------------------------------------------------------

struct CheckCase {
  std::string key;
  std::string window;
  std::optional<std::string> page;  // nullopt: a page of the program's own
  bool allowed;
};

TEST(CommandCheck, Decisions) {
  const std::vector<CheckCase> cases = {
      {"fs_list_files", "main", "http://127.0.0.1:43123/app", true},
      {"fs_list_files", "main", "http://127.0.0.1:1/", true},
      {"fs_list_files", "main", "http://127.0.0.1:8080/a/longer/path?q=1&r=two#frag", true},
      {"fs_list_files", "main", "http://127.0.0.1/app", true},
      {"fs_list_files", "main", std::nullopt, true},
      {"fs_list_files", "main", "http://localhost:43123/app", false},
      {"fs_list_files", "main", "https://127.0.0.1:43123/app", false},
      {"fs_list_files", "main", "http://127.0.0.2:43123/app", false},
      {"fs_list_files", "main", "data:text/html,<h1>fernhollow could not start</h1>", false},
      {"fs_list_files", "main", "", false},
      {"fs_list_files", "main", "not a url", false},
      {"fs_list_files", "Main", "http://127.0.0.1:43123/app", false},
      {"fs_list_files", "main2", "http://127.0.0.1:43123/app", false},
      {"fs_list_files", "Main", std::nullopt, false},
      {"fs_list_files", "main2", std::nullopt, false},
      {"fs_list_files", "", std::nullopt, false},
      {"FS_LIST_FILES", "main", std::nullopt, false},
      {"fs_list_file", "main", std::nullopt, false},
      {"fs_list_files ", "main", std::nullopt, false},
      {"plugin:window|set_title", "main", "http://127.0.0.1:5000/app", true},
      {"plugin:window|set_size", "main", "http://127.0.0.1:5000/app", false},
      {"plugin:window|close", "main", "http://127.0.0.1:5000/app", false},
      {"plugin:app|app_hide", "main", "http://127.0.0.1:5000/app", false},
      {"plugin:app|app_hide", "main", std::nullopt, false},
      {"plugin:core:window|set_title", "main", std::nullopt, false},
      {"plugin:tray|set_title", "main", std::nullopt, true},
      {"plugin:dialog|message", "main", "http://127.0.0.1:5000/app", true},
      {"plugin:dialog|message", "main", "http://localhost:5000/app", false},
      {"plugin:opener|open_path", "main", "http://127.0.0.1:5000/", true},
      {"plugin:event|listen", "main", "http://127.0.0.1:5000/", true},
      {"take_opened_paths", "main", "http://127.0.0.1:5000/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " / " + c.window + " / " + c.page.value_or("(own page)"));
    // A case with no page becomes a local call; any other page text becomes a remote call.
    CallOrigin origin = c.page ? CallOrigin::Remote(*c.page) : CallOrigin::Local();
    // The third argument is the webview label, which is "main" here. Only the window label varies
    // between cases.
    auto grants = authority().resolve_access(c.key, c.window, "main", origin);
    EXPECT_EQ(grants.has_value(), c.allowed);
    EXPECT_EQ(authority().is_allowed(c.key, c.window, "main", origin), c.allowed);
    if (grants) {
      // Only the entries of the call's own origin come back.
      EXPECT_FALSE(grants->empty());
      for (const ResolvedGrant* g : *grants) EXPECT_EQ(g->origin.is_local(), !c.page.has_value());
      // Only one origin kind can match a call, so exactly half of the key's entries come back: the
      // local ones or the remote ones.
      EXPECT_EQ(grants->size(), authority().allowed().at(c.key).size() / 2);
    }
  }
}

TEST(CommandCheck, OwnPagesInMainReachEveryKey) {
  for (const auto& [key, list] : authority().allowed()) {
    EXPECT_TRUE(authority().is_allowed(key, "main", "main", CallOrigin::Local())) << key;
    EXPECT_TRUE(authority().is_allowed(key, "main", "main", CallOrigin::Remote("http://127.0.0.1:9/app"))) << key;
    EXPECT_FALSE(authority().is_allowed(key, "other", "other", CallOrigin::Local())) << key;
  }
}

// This capability names webviews only, with local access and no remote URLs. The glob "panel-*"
// needs the hyphen, so "panel" fails, and any remote call fails as well.
TEST(CommandCheck, WebviewPatternsGrantToo) {
  ManifestMap manifests = build_manifests();
  Capability c;
  c.webviews = {"panel-*"};
  c.local = true;
  c.permissions = {"allow-fs-list-files"};
  ResolvedTables t = resolve_capability(c, manifests);
  CommandAuthority::Parts parts;
  parts.has_app_manifest = true;
  parts.allowed = std::move(t.allowed);
  CommandAuthority a(std::move(parts));
  EXPECT_TRUE(a.is_allowed("fs_list_files", "any", "panel-1", CallOrigin::Local()));
  EXPECT_FALSE(a.is_allowed("fs_list_files", "any", "panel", CallOrigin::Local()));
  EXPECT_FALSE(a.is_allowed("fs_list_files", "any", "panel-1", CallOrigin::Remote("http://127.0.0.1:1/")));
}

// Without the app manifest, a bare command key passes with an empty grant list. A plugin key with
// no grant is still refused.
TEST(CommandCheck, WithoutTheAppManifestBareNamesAreNotChecked) {
  CommandAuthority::Parts parts;  // has_app_manifest false, no grants
  CommandAuthority a(std::move(parts));
  auto grants = a.resolve_access("fs_list_files", "x", "x", CallOrigin::Local());
  ASSERT_TRUE(grants);
  EXPECT_TRUE(grants->empty());
  EXPECT_FALSE(a.resolve_access("plugin:dialog|message", "x", "x", CallOrigin::Local()));
}

// Arbitrary page addresses, labels and names never upset the check, and
// both forms of it decide alike.
TEST(CommandCheck, ArbitraryInputsDecideConsistently) {
  // The fixed seed makes the 20000 random inputs the same on every run.
  std::mt19937 rng(12345);
  const std::string alphabet = "htps:/\\.:@?#%[]0123456789abcfxlo \t\x7f\xc3\xa9\xe3\x80\x82-_*|";
  const std::vector<std::string> stems = {"http://127.0.0.1:", "http://", "HTTP://127.1", "https://", "data:", ""};
  const std::vector<std::string> keys = {"fs_list_files", "plugin:dialog|message", "plugin:window|close", ""};
  for (int i = 0; i < 20000; ++i) {
    std::string url = stems[rng() % stems.size()];
    for (int n = rng() % 24; n > 0; --n) url.push_back(alphabet[rng() % alphabet.size()]);
    const std::string& key = keys[rng() % keys.size()];
    // One time in four, the label is the URL's first four bytes instead of "main". This exercises
    // labels that never match.
    const std::string window = (rng() % 4) ? "main" : url.substr(0, 4);
    const CallOrigin origin = (rng() % 8) ? CallOrigin::Remote(url) : CallOrigin::Local();
    const bool a = authority().resolve_access(key, window, window, origin).has_value();
    ASSERT_EQ(a, authority().is_allowed(key, window, window, origin)) << url;
    // The parse check guarantees that any remote call let through is a parsable http URL with host
    // 127.0.0.1.
    if (a && !origin.local) {
      // Whatever got through is an http page on 127.0.0.1.
      auto page = PageUrl::parse(url);
      ASSERT_TRUE(page) << url;
      EXPECT_EQ(page->component(UrlComponent::Protocol), "http") << url;
      EXPECT_EQ(page->component(UrlComponent::Hostname), "127.0.0.1") << url;
    }
  }
}

TEST(CommandCheck, ContextCarriesTheSameAuthority) {
  // A freshly built context carries an authority with the same table sizes as the shared one.
  AppContext ctx = build_app_context(compiled_embedded_files());
  EXPECT_EQ(ctx.authority.allowed().size(), 133u);
  EXPECT_EQ(ctx.authority.manifests().size(), 14u);
  EXPECT_TRUE(ctx.authority.is_allowed("fs_list_files", "main", "main", CallOrigin::Remote("http://127.0.0.1:3/app")));
}

}  // namespace
}  // namespace fh::context
