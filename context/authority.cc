// Interim authority: the grants of the eighteen application commands and the
// event service, for the window "main" on local pages and on 127.0.0.1 pages.
#include "context/authority.h"

#include <algorithm>
#include <array>

namespace fh::context {

struct ResolvedGrant {
  bool local = false;
};

struct CommandAuthority::Tables {
  std::map<std::string, std::vector<ResolvedGrant>, std::less<>> allowed;
};

namespace {
bool interim_remote_ok(std::string_view url) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  return url.substr(0, prefix.size()) == prefix;
}
}  // namespace

CommandAuthority::CommandAuthority() : tables_(std::make_unique<Tables>()) {
  static constexpr std::array<std::string_view, 22> keys = {
      "fs_compute_hash",      "fs_create_file",      "fs_create_folder",      "fs_delete_file",
      "fs_list_files",        "fs_move_file",        "fs_read_binary_abs",    "fs_read_file",
      "fs_read_file_abs",     "fs_register_folder",  "fs_rename_file",        "fs_rename_path",
      "fs_stat_path",         "fs_unwatch_folder",   "fs_watch_folder",       "fs_write_file",
      "plugin:event|emit",    "plugin:event|emit_to", "plugin:event|listen",  "plugin:event|unlisten",
      "render_markdown",      "take_opened_paths"};
  for (auto k : keys) tables_->allowed.emplace(std::string(k), std::vector<ResolvedGrant>{{true}, {false}});
}
CommandAuthority::~CommandAuthority() = default;
CommandAuthority::CommandAuthority(CommandAuthority&&) noexcept = default;
CommandAuthority& CommandAuthority::operator=(CommandAuthority&&) noexcept = default;
CommandAuthority::CommandAuthority(std::unique_ptr<Tables> tables) : tables_(std::move(tables)) {}

std::optional<std::vector<const ResolvedGrant*>> CommandAuthority::resolve_access(std::string_view key,
                                                                                  std::string_view window_label,
                                                                                  std::string_view,
                                                                                  const CallOrigin& origin) const {
  auto it = tables_->allowed.find(key);
  if (it == tables_->allowed.end() || window_label != "main") return std::nullopt;
  std::vector<const ResolvedGrant*> out;
  for (const auto& g : it->second)
    if (g.local ? origin.local : (!origin.local && interim_remote_ok(origin.url))) out.push_back(&g);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace fh::context
