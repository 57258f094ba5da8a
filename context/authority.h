// The command authority: the permission tables that decide which page may
// call which command, and the check the bridge runs before every call.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fh::context {

// Where a call comes from: a page of the program's own (served by its own
// scheme), or a page at some address.
struct CallOrigin {
  bool local = false;
  std::string url;  // the page address when not local

  static CallOrigin Local() { return {true, {}}; }
  static CallOrigin Remote(std::string url) { return {false, std::move(url)}; }
};

struct ResolvedGrant;  // defined with the tables

class CommandAuthority {
 public:
  CommandAuthority();
  ~CommandAuthority();
  CommandAuthority(CommandAuthority&&) noexcept;
  CommandAuthority& operator=(CommandAuthority&&) noexcept;

  // The check run for every page call: the grants that let `key` through
  // from this window / web view / origin, or nullopt when the call is
  // refused. Thread-safe (the tables are read-only after construction).
  std::optional<std::vector<const ResolvedGrant*>> resolve_access(std::string_view key, std::string_view window_label,
                                                                  std::string_view webview_label,
                                                                  const CallOrigin& origin) const;

  struct Tables;
  const Tables& tables() const { return *tables_; }
  explicit CommandAuthority(std::unique_ptr<Tables> tables);

 private:
  std::unique_ptr<Tables> tables_;
};

}  // namespace fh::context
