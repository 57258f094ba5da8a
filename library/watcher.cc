#include "library/watcher.h"

#include <sys/stat.h>

#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <exception>
#include <random>

#include "library/app_state.h"
#include "library/storage_error.h"
#include "platform/base/utf8.h"

namespace fh::library {

namespace json = boost::json;

// The watch of one folder id. Releasing it stops the watch: first the
// watcher (its event stream joined, its debouncer's thread told to stop and
// not waited for), then the stop signal without a value.
struct WatchEntry {
  std::unique_ptr<platform::DebouncedWatcher> debouncer;
  std::optional<platform::SignalSender> stop_signal;

  ~WatchEntry() {
    debouncer.reset();
    stop_signal.reset();
  }
};

void WatchEntryDeleter::operator()(WatchEntry* entry) const { delete entry; }

// ---- paths ----

namespace {

// The components of a path; see same_path.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  if (!p.empty() && p[0] == '/') {
    out.push_back("/");
  } else if (p == "." || p.starts_with("./")) {
    out.push_back(".");
    i = 1;
  }
  while (i < p.size()) {
    if (p[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = p.find('/', i);
    if (end == std::string_view::npos) end = p.size();
    std::string_view c = p.substr(i, end - i);
    if (c != ".") out.push_back(c);
    i = end;
  }
  return out;
}

// The last-component parent of `path` by components: none for "/" or "";
// the empty path for a one-component relative path.
std::optional<std::string> parent_path(std::string_view path) {
  auto comps = components(path);
  if (comps.empty() || (comps.size() == 1 && comps[0] == "/")) return std::nullopt;
  if (comps.size() == 1 && comps[0] == ".") return std::nullopt;
  comps.pop_back();
  std::string out;
  for (std::size_t i = 0; i < comps.size(); ++i) {
    if (i > 0 && out.back() != '/') out += '/';
    out += comps[i];
  }
  return out;
}

}  // namespace

bool same_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

namespace {

using Components = std::vector<std::string_view>;

std::vector<std::string> relative_paths(const std::vector<std::string>& paths, const Components& root_comps) {
  std::vector<std::string> out;
  for (const auto& path : paths) {
    auto comps = components(path);
    if (comps.size() < root_comps.size() || !std::equal(root_comps.begin(), root_comps.end(), comps.begin())) continue;
    std::string rest;
    for (std::size_t i = root_comps.size(); i < comps.size(); ++i) {
      if (!rest.empty() && rest.back() != '/') rest += '/';
      rest += comps[i];
    }
    rest = platform::utf8_lossy(rest);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    if (!rest.empty()) out.push_back(std::move(rest));
  }
  return out;
}

std::optional<FsChangeEvent> classify(const platform::FsChange& change, const Components& root) {
  using platform::ChangeKind;
  using K = FsChangeEvent::Kind;
  const auto& paths = change.paths;
  const bool renaming = change.kind == ChangeKind::Modify && change.modify == platform::ModifyKind::Name;
  auto is_root = [&](const std::string& p) { return components(p) == root; };

  // 1. The root removed.
  if (change.kind == ChangeKind::Remove) {
    for (const auto& p : paths)
      if (is_root(p)) return FsChangeEvent{K::RootRemove, {}, {}, {}};
  }
  // 2. The root renamed, on either side of the pair.
  if (renaming && paths.size() == 2) {
    if (is_root(paths[0])) return FsChangeEvent{K::RootRename, {}, {}, platform::utf8_lossy(paths[1])};
    if (is_root(paths[1])) return FsChangeEvent{K::RootRename, {}, {}, platform::utf8_lossy(paths[0])};
  }
  // 3. By the number of paths beneath the root.
  auto rel = relative_paths(paths, root);
  if (rel.size() == 1) {
    switch (change.kind) {
      case ChangeKind::Create:
        return FsChangeEvent{K::Add, std::move(rel[0]), {}, {}};
      case ChangeKind::Remove:
        return FsChangeEvent{K::Remove, std::move(rel[0]), {}, {}};
      case ChangeKind::Modify:
        return FsChangeEvent{K::Modify, std::move(rel[0]), {}, {}};
      case ChangeKind::Other:
        return std::nullopt;
    }
  }
  if (rel.size() == 2 && renaming) return FsChangeEvent{K::Rename, {}, std::move(rel[0]), std::move(rel[1])};
  return std::nullopt;
}

}  // namespace

std::vector<std::string> relative_event_paths(const std::vector<std::string>& paths, std::string_view root) {
  return relative_paths(paths, components(root));
}

std::optional<FsChangeEvent> classify_change(const platform::FsChange& change, std::string_view root) {
  return classify(change, components(root));
}

// ---- events ----

json::object fs_change_event_json(const FsChangeEvent& e) {
  json::object o;
  switch (e.kind) {
    case FsChangeEvent::Kind::Add:
      o["kind"] = "add";
      o["path"] = e.path;
      break;
    case FsChangeEvent::Kind::Remove:
      o["kind"] = "remove";
      o["path"] = e.path;
      break;
    case FsChangeEvent::Kind::Modify:
      o["kind"] = "modify";
      o["path"] = e.path;
      break;
    case FsChangeEvent::Kind::Rename:
      o["kind"] = "rename";
      o["from"] = e.from;
      o["to"] = e.to;
      break;
    case FsChangeEvent::Kind::RootRename:
      o["kind"] = "root_rename";
      o["to"] = e.to;
      break;
    case FsChangeEvent::Kind::RootRemove:
      o["kind"] = "root_remove";
      break;
  }
  return o;
}

std::string fs_change_payload(std::string_view folder_id, const FsChangeEvent& event) {
  json::object payload;
  payload["folder_id"] = folder_id;
  payload["event"] = fs_change_event_json(event);
  return json::serialize(payload);
}

void emit_fs_change(const FsEventSink& sink, std::string_view folder_id, const FsChangeEvent& event) {
  std::string name = "fs-change:";
  name += folder_id;
  if (!platform::event_name_is_valid(name)) return;
  try {
    sink(name, fs_change_payload(folder_id, event));
  } catch (...) {
    // Delivery failures are not reported.
  }
}

void emit_fs_change(const platform::AppHandle& app, std::string_view folder_id, const FsChangeEvent& event) {
  emit_fs_change([&app](std::string_view name, std::string payload) { app.emit(name, std::move(payload)); }, folder_id,
                 event);
}

// ---- the watch task ----

Task<void> watch_task(FsEventSink sink, std::string folder_id, ChangeReceiver changes, std::string root,
                      platform::SignalReceiver stop) {
  std::minstd_rand rng(std::random_device{}());
  platform::Wakeup& wake = changes.wakeup();  // the stop signal shares it
  const auto root_components = components(root);
  for (;;) {
    const bool stop_ready = stop.ready();
    const bool changes_ready = changes.ready();
    if (!stop_ready && !changes_ready) {
      co_await wake.async_wait(boost::asio::use_awaitable);
      continue;
    }
    // Both ready: either may be looked at first, with no preference.
    if (stop_ready && (!changes_ready || (rng() & 1))) co_return;
    auto batch = changes.try_receive();
    if (!batch) co_return;                 // sender gone and nothing queued
    if (!batch->errors.empty()) continue;  // watcher errors are dropped unread
    for (const auto& change : batch->changes)
      if (auto event = classify(change, root_components)) emit_fs_change(sink, folder_id, *event);
  }
}

// ---- the commands ----

Task<Reply> watch_folder(platform::AppHandle app, std::string folder_id, std::string path, WatchOptions options) {
  auto state = app.state().get<AppState>();

  // 1. Directory test, links followed. A path holding NUL names nothing.
  struct stat st;
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    co_return fail(storage_error_to_string(StorageError::invalid_path("not a directory: " + path)));

  // 2. The root, exactly as given. 3. The change channel.
  std::string root = path;
  auto wake = std::make_shared<platform::Wakeup>();
  auto [sender, receiver] = platform::make_channel<platform::ChangeBatch>(kChangeChannelCapacity, wake);

  // 4. The debouncer, holding the channel's only sending end.
  auto made = platform::make_debounced_watcher(options.debounce,
                                               DebounceEventHandler{std::make_shared<ChangeSender>(std::move(sender))});
  if (!made) co_return fail(storage_error_to_string(StorageError::watcher(made.error())));
  std::unique_ptr<platform::DebouncedWatcher> debouncer = std::move(*made);

  // 5. The folder and everything beneath it.
  if (auto watched = debouncer->watch(root, platform::WatchMode::Recursive); !watched) {
    debouncer.reset();
    co_return fail(storage_error_to_string(StorageError::watcher(watched.error())));
  }
  // 6. The parent, so that renaming or removing the folder itself is seen.
  if (auto parent = parent_path(root)) (void)debouncer->watch(*parent, platform::WatchMode::NonRecursive);

  // 7. The stop signal. 8. The task, not waited for.
  auto [stop_sender, stop_receiver] = platform::make_signal(wake);
  FsEventSink sink =
      options.sink
          ? std::move(options.sink)
          : FsEventSink([app](std::string_view name, std::string payload) { app.emit(name, std::move(payload)); });
  rt::spawn(watch_task(std::move(sink), folder_id, std::move(receiver), std::move(root), std::move(stop_receiver)));

  // 9. The entry; a replaced one is released before the lock is let go.
  WatchEntryPtr entry(new WatchEntry{std::move(debouncer), std::move(stop_sender)});
  {
    std::lock_guard lock(state->watchers_mu);
    WatchEntryPtr replaced = std::exchange(state->watchers[folder_id], std::move(entry));
    replaced.reset();
  }
  co_return ok(nullptr);
}

Task<Reply> fs_watch_folder(platform::AppHandle app, std::string folder_id, std::string path) {
  return watch_folder(std::move(app), std::move(folder_id), std::move(path), WatchOptions{});
}

Task<Reply> fs_unwatch_folder(platform::AppHandle app, std::string folder_id) {
  auto state = app.state().get<AppState>();
  {
    std::lock_guard lock(state->watchers_mu);
    auto node = state->watchers.extract(folder_id);
    if (!node.empty()) {
      if (auto stop = std::exchange(node.mapped()->stop_signal, std::nullopt)) (void)stop->send();
      node.mapped().reset();
    }
  }
  co_return ok(nullptr);
}

}  // namespace fh::library
