// The document library's application-wide state: the active folder watches
// and the paths the application was opened with.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace fh::library {

// One active watch; defined with the watcher. Releasing it stops the watch.
struct WatchEntry;

struct WatchEntryDeleter {
  void operator()(WatchEntry* entry) const;
};
using WatchEntryPtr = std::unique_ptr<WatchEntry, WatchEntryDeleter>;

struct AppState {
  explicit AppState(std::vector<std::string> opened = {}) : opened_paths(std::move(opened)) {}

  std::mutex watchers_mu;
  std::unordered_map<std::string, WatchEntryPtr> watchers;  // GUARDED_BY(watchers_mu)

  std::mutex opened_paths_mu;
  std::vector<std::string> opened_paths;  // GUARDED_BY(opened_paths_mu)
};

}  // namespace fh::library
