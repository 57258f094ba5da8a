// The permission manifests' table: every command's allow- and deny- permissions and the default sets.
#include "context/manifests.h"

#include <array>

namespace fh::context {

namespace {

using Names = std::string_view;

// clang-format off

constexpr Names kAppCommands[] = {
    "fs_compute_hash", "fs_create_file", "fs_create_folder", "fs_delete_file",  "fs_list_files",
    "fs_move_file",    "fs_read_binary_abs", "fs_read_file", "fs_read_file_abs", "fs_register_folder",
    "fs_rename_file",  "fs_rename_path", "fs_stat_path",     "fs_unwatch_folder", "fs_watch_folder",
    "fs_write_file",   "render_markdown", "take_opened_paths"};

// Each member names another namespace's default set with a colon, so resolving "core:default"
// expands all nine in turn. The "core" namespace has no commands of its own, only this set.
constexpr Names kCoreDefault[] = {"core:path:default",   "core:event:default",     "core:window:default",
                                  "core:webview:default", "core:app:default",      "core:image:default",
                                  "core:resources:default", "core:menu:default",   "core:tray:default"};

// `shell_version` is the platform's command that reports its own version.
constexpr Names kAppServiceCommands[] = {
    "app_hide",          "app_show",          "bundle_type",         "default_window_icon",
    "fetch_data_store_identifiers", "identifier", "name",            "register_listener",
    "remove_data_store", "remove_listener",   "set_app_theme",       "set_dock_visibility",
    "shell_version",     "supports_multiple_windows", "version"};
// Bare members are looked up in "core:app" and must equal identifiers that build_manifests derives
// from the command list, e.g. "allow-shell-version" from "shell_version"; otherwise resolution
// throws at start-up. The set covers eight of the fifteen commands, so app_hide, app_show and the
// others need a grant of their own.
constexpr Names kAppServiceDefault[] = {"allow-version",           "allow-name",
                                        "allow-shell-version",     "allow-identifier",
                                        "allow-bundle-type",       "allow-register-listener",
                                        "allow-remove-listener",   "allow-supports-multiple-windows"};

// Keys come out as "plugin:event|emit" and so on.
constexpr Names kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};
// The default set grants all four event commands.
constexpr Names kEventDefault[] = {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"};

// "new" also appears in the menu and tray lists. Their keys stay distinct because command_key puts
// the namespace in front: "plugin:image|new", "plugin:menu|new", "plugin:tray|new".
constexpr Names kImageCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr Names kImageDefault[] = {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"};

constexpr Names kMenuCommands[] = {
    "append",          "create_default",  "get",          "insert",        "is_checked",
    "is_enabled",      "items",           "new",          "popup",         "prepend",
    "remove",          "remove_at",       "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
    "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
    "set_text",        "text"};
// Names every one of the twenty-two menu commands, so "core:menu:default" grants the whole list.
constexpr Names kMenuDefault[] = {
    "allow-new",          "allow-append",          "allow-prepend",        "allow-insert",
    "allow-remove",       "allow-remove-at",       "allow-items",          "allow-get",
    "allow-popup",        "allow-create-default",  "allow-set-as-app-menu", "allow-set-as-window-menu",
    "allow-text",         "allow-set-text",        "allow-is-enabled",     "allow-set-enabled",
    "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
    "allow-is-checked",   "allow-set-checked",     "allow-set-icon"};

constexpr Names kPathCommands[] = {"basename", "dirname", "extname", "is_absolute",
                                   "join",     "normalize", "resolve", "resolve_directory"};
// Grants all eight path commands.
constexpr Names kPathDefault[] = {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
                                  "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute"};

constexpr Names kResourcesCommands[] = {"close"};
constexpr Names kResourcesDefault[] = {"allow-close"};

constexpr Names kTrayCommands[] = {"get_by_id",        "new",
                                   "remove_by_id",     "set_icon",
                                   "set_icon_as_template", "set_icon_with_as_template",
                                   "set_menu",         "set_show_menu_on_left_click",
                                   "set_temp_dir_path", "set_title",
                                   "set_tooltip",      "set_visible"};
// Names all twelve tray commands.
constexpr Names kTrayDefault[] = {"allow-new",         "allow-get-by-id",          "allow-remove-by-id",
                                  "allow-set-icon",    "allow-set-menu",           "allow-set-tooltip",
                                  "allow-set-title",   "allow-set-visible",        "allow-set-temp-dir-path",
                                  "allow-set-icon-as-template", "allow-set-icon-with-as-template",
                                  "allow-set-show-menu-on-left-click"};

constexpr Names kWebviewCommands[] = {
    "clear_all_browsing_data", "create_webview",        "create_webview_window", "get_all_webviews",
    "internal_toggle_devtools", "print",                "reparent",              "set_webview_auto_resize",
    "set_webview_background_color", "set_webview_focus", "set_webview_position", "set_webview_size",
    "set_webview_zoom",        "webview_close",         "webview_hide",          "webview_position",
    "webview_show",            "webview_size"};
// Only four web-view commands are in the default set. Creating, closing, moving, resizing or
// zooming a web view needs its own allow- permission.
constexpr Names kWebviewDefault[] = {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                                     "allow-internal-toggle-devtools"};

constexpr Names kWindowCommands[] = {
    "activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
    "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
    "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
    "maximize", "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
    "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top",
    "set_background_color", "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
    "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
    "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
    "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
    "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
    "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
    "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
    "theme", "title", "toggle_maximize", "unmaximize", "unminimize"};
// Covers queries and internal_toggle_maximize but no setter, which is why main_window_capability
// names "core:window:allow-set-title" on its own.
constexpr Names kWindowDefault[] = {
    "allow-get-all-windows", "allow-scale-factor",   "allow-inner-position",   "allow-outer-position",
    "allow-inner-size",      "allow-outer-size",     "allow-is-fullscreen",    "allow-is-minimized",
    "allow-is-maximized",    "allow-is-focused",     "allow-is-decorated",     "allow-is-resizable",
    "allow-is-maximizable",  "allow-is-minimizable", "allow-is-closable",      "allow-is-visible",
    "allow-is-enabled",      "allow-title",          "allow-current-monitor",  "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position", "allow-theme",
    "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier", "allow-internal-toggle-maximize"};

constexpr Names kDialogCommands[] = {"message", "open", "save"};
constexpr Names kDialogDefault[] = {"allow-message", "allow-save", "allow-open"};
// Alias names with no command of their own. build_manifests gives each an allow-/deny- pair over
// the target command, so "dialog:allow-ask" and "dialog:allow-confirm" both grant the key
// "plugin:dialog|message".
constexpr std::pair<Names, Names> kDialogAliases[] = {{"ask", "message"}, {"confirm", "message"}};

constexpr Names kNotificationCommands[] = {
    "batch",          "cancel",           "check_permissions", "create_channel",        "delete_channel",
    "get_active",     "get_pending",      "is_permission_granted", "list_channels",     "notify",
    "permission_state", "register_action_types", "register_listener", "remove_active", "request_permission",
    "show"};
// All sixteen notification commands are in the default set.
constexpr Names kNotificationDefault[] = {
    "allow-is-permission-granted", "allow-request-permission", "allow-notify",        "allow-register-action-types",
    "allow-register-listener",     "allow-cancel",             "allow-get-pending",   "allow-remove-active",
    "allow-get-active",            "allow-check-permissions",  "allow-show",          "allow-batch",
    "allow-list-channels",         "allow-delete-channel",     "allow-create-channel", "allow-permission-state"};

constexpr Names kOpenerCommands[] = {"open_path", "open_url", "reveal_item_in_dir"};
// open_path is left out, so main_window_capability grants "opener:allow-open-path" separately.
// "allow-default-urls" names no command: it is the scope permission built from the list below.
constexpr Names kOpenerDefault[] = {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"};
// Each text becomes a scope value {"url": text} of "allow-default-urls". Having no commands, that
// permission lands in the "opener" global scope when resolved.
constexpr Names kOpenerDefaultUrls[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// Each row gives, as build_manifests reads it: the namespace key, its commands, whether a default
// set exists, that set's members, aliases, the scope permission's identifier and its URLs. The
// resulting map is ordered by key bytes, not by row order. The application's row has no default
// set, so resolving a bare "default" reference throws.
constexpr NamespaceTable kNamespaces[] = {
    {kAppNamespace, kAppCommands, false, {}, {}, {}, {}},
    {"core", {}, true, kCoreDefault, {}, {}, {}},
    {"core:app", kAppServiceCommands, true, kAppServiceDefault, {}, {}, {}},
    {"core:event", kEventCommands, true, kEventDefault, {}, {}, {}},
    {"core:image", kImageCommands, true, kImageDefault, {}, {}, {}},
    {"core:menu", kMenuCommands, true, kMenuDefault, {}, {}, {}},
    {"core:path", kPathCommands, true, kPathDefault, {}, {}, {}},
    {"core:resources", kResourcesCommands, true, kResourcesDefault, {}, {}, {}},
    {"core:tray", kTrayCommands, true, kTrayDefault, {}, {}, {}},
    {"core:webview", kWebviewCommands, true, kWebviewDefault, {}, {}, {}},
    {"core:window", kWindowCommands, true, kWindowDefault, {}, {}, {}},
    {"dialog", kDialogCommands, true, kDialogDefault, kDialogAliases, {}, {}},
    {"notification", kNotificationCommands, true, kNotificationDefault, {}, {}, {}},
    {"opener", kOpenerCommands, true, kOpenerDefault, {}, "allow-default-urls", kOpenerDefaultUrls},
};
// clang-format on

Permission one_command(std::string identifier, std::string_view command, bool allow) {
  // One permission over one command, with its identifier already formed by the caller. Scope lists
  // and platforms stay absent, and an absent platforms list means every platform.
  Permission p;
  p.identifier = std::move(identifier);
  (allow ? p.commands_allow : p.commands_deny).emplace_back(command);
  return p;
}

// The key is copied before p is moved into the map. insert_or_assign lets a later permission with
// the same identifier replace an earlier one, so an alias named like a command would overwrite
// that command's own permission.
void insert(PermissionManifest& m, Permission p) {
  std::string key = p.identifier;
  m.permissions.insert_or_assign(std::move(key), std::move(p));
}

}  // namespace

// A view of the static array, valid for the whole program.
std::span<const NamespaceTable> namespace_tables() { return kNamespaces; }

// Only underscores change: prefix "allow-" with "resolve_directory" gives
// "allow-resolve-directory". Command names differing only by "_" versus "-" would therefore share
// an identifier.
std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  for (char c : command) id.push_back(c == '_' ? '-' : c);
  return id;
}

// Application commands stay bare ("fs_read_file"). Every other namespace becomes
// "plugin:<ns>|<command>" with a leading "core:" dropped, so "set_title" in "core:window" is
// "plugin:window|set_title". CommandAuthority uses the "plugin:" prefix to tell the two kinds
// apart.
std::string command_key(std::string_view ns, std::string_view command) {
  if (ns == kAppNamespace) return std::string(command);
  if (ns.starts_with("core:")) ns.remove_prefix(5);
  std::string key = "plugin:";
  key.append(ns).append("|").append(command);
  return key;
}

// Every command and every alias gets both an allow- and a deny- permission, plus at most one scope
// permission per namespace. Default sets are named "default", have an empty description and keep
// the table's member order. emplace keeps the first manifest if two rows share a key.
ManifestMap build_manifests() {
  ManifestMap manifests;
  for (const NamespaceTable& ns : kNamespaces) {
    PermissionManifest m;
    if (ns.has_default_set) {
      PermissionSet set{"default", "", {}};
      for (auto member : ns.default_set) set.permissions.emplace_back(member);
      m.default_set = std::move(set);
    }
    for (auto command : ns.commands) {
      insert(m, one_command(permission_identifier("allow-", command), command, true));
      insert(m, one_command(permission_identifier("deny-", command), command, false));
    }
    for (const auto& [name, command] : ns.aliases) {
      insert(m, one_command(permission_identifier("allow-", name), command, true));
      insert(m, one_command(permission_identifier("deny-", name), command, false));
    }
    if (!ns.scope_permission.empty()) {
      Permission p;
      p.identifier = std::string(ns.scope_permission);
      std::vector<ScopeValue> values;
      for (auto url : ns.scope_urls) {
        boost::json::object value;
        value["url"] = url;
        values.emplace_back(std::move(value));
      }
      p.scope_allow = std::move(values);
      insert(m, std::move(p));
    }
    manifests.emplace(std::string(ns.key), std::move(m));
  }
  return manifests;
}

}  // namespace fh::context
