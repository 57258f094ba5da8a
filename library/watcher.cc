// fs_watch_folder, fs_unwatch_folder, the watch task and the classification of changes into events.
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

// Reads the components of a path one at a time, without copying; see
// same_path.
class ComponentReader {
 public:
  explicit ComponentReader(std::string_view p) : p_(p) {
    if (!p.empty() && p[0] == '/') {
      lead_ = "/";
    } else if (p == "." || p.starts_with("./")) {
      lead_ = ".";
      i_ = 1;
    }
  }

  // The next component; false at the end.
  bool next(std::string_view& out) {
    if (!lead_.empty()) {
      out = std::exchange(lead_, {});
      return true;
    }
    while (i_ < p_.size()) {
      if (p_[i_] == '/') {
        ++i_;
        continue;
      }
      std::size_t end = p_.find('/', i_);
      if (end == std::string_view::npos) end = p_.size();
      std::string_view c = p_.substr(i_, end - i_);
      i_ = end;
      if (c != ".") {
        out = c;
        return true;
      }
    }
    return false;
  }

 private:
  std::string_view p_;
  std::string_view lead_;  // "/" or "." before the rest, when the path starts so
  std::size_t i_ = 0;
};

// The components of a path; see same_path.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  ComponentReader reader(p);
  for (std::string_view c; reader.next(c);) out.push_back(c);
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

// Reads `path` past the components of `root`; false if it does not start
// with them.
bool skip_root(ComponentReader& path, const Components& root) {
  std::string_view c;
  for (const auto& r : root)
    if (!path.next(c) || c != r) return false;
  return true;
}

bool is_root(std::string_view p, const Components& root) {
  ComponentReader reader(p);
  std::string_view c;
  return skip_root(reader, root) && !reader.next(c);
}

std::vector<std::string> relative_paths(const std::vector<std::string>& paths, const Components& root_comps) {
  std::vector<std::string> out;
  for (const auto& path : paths) {
    ComponentReader comps(path);
    if (!skip_root(comps, root_comps)) continue;
    std::string rest;
    for (std::string_view c; comps.next(c);) {
      if (!rest.empty() && rest.back() != '/') rest += '/';
      rest += c;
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

  // 1. The root removed.
  if (change.kind == ChangeKind::Remove) {
    for (const auto& p : paths)
      if (is_root(p, root)) return FsChangeEvent{K::RootRemove, {}, {}, {}};
  }
  // 2. The root renamed, on either side of the pair.
  if (renaming && paths.size() == 2) {
    if (is_root(paths[0], root)) return FsChangeEvent{K::RootRename, {}, {}, platform::utf8_lossy(paths[1])};
    if (is_root(paths[1], root)) return FsChangeEvent{K::RootRename, {}, {}, platform::utf8_lossy(paths[0])};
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

namespace {

const char* kind_tag(FsChangeEvent::Kind kind) {
  switch (kind) {
    case FsChangeEvent::Kind::Add:
      return "add";
    case FsChangeEvent::Kind::Remove:
      return "remove";
    case FsChangeEvent::Kind::Modify:
      return "modify";
    case FsChangeEvent::Kind::Rename:
      return "rename";
    case FsChangeEvent::Kind::RootRename:
      return "root_rename";
    case FsChangeEvent::Kind::RootRemove:
      return "root_remove";
  }
  return "";
}

// Calls fn(key, value) for the variant's keys after "kind", in order.
template <class Fn>
void for_each_field(const FsChangeEvent& e, Fn&& fn) {
  switch (e.kind) {
    case FsChangeEvent::Kind::Add:
    case FsChangeEvent::Kind::Remove:
    case FsChangeEvent::Kind::Modify:
      fn("path", e.path);
      break;
    case FsChangeEvent::Kind::Rename:
      fn("from", e.from);
      fn("to", e.to);
      break;
    case FsChangeEvent::Kind::RootRename:
      fn("to", e.to);
      break;
    case FsChangeEvent::Kind::RootRemove:
      break;
  }
}

// Appends the compact JSON text of fs_change_event_json(e), written
// directly rather than through a JSON object.
void append_event_json(std::string& out, const FsChangeEvent& e) {
  out += R"({"kind":")";
  out += kind_tag(e.kind);
  out += '"';
  for_each_field(e, [&](const char* key, const std::string& value) {
    out += ",\"";
    out += key;
    out += "\":";
    out += json::serialize(json::string_view(value));
  });
  out += '}';
}

// The payload's text up to the event object.
std::string payload_prefix(std::string_view folder_id) {
  return R"({"folder_id":)" + json::serialize(json::string_view(folder_id)) + R"(,"event":)";
}

// Sends the events of one folder id; the name, its check and the start of
// every payload are worked out once. Never throws from operator().
class EventEmitter {
 public:
  EventEmitter(const FsEventSink& sink, std::string_view folder_id)
      : sink_(sink), name_(std::string("fs-change:").append(folder_id)), valid_(platform::event_name_is_valid(name_)) {
    if (valid_) prefix_ = payload_prefix(folder_id);
  }

  void operator()(const FsChangeEvent& event) const {
    if (!valid_) return;
    try {
      std::string payload;
      payload.reserve(prefix_.size() + 64);
      payload += prefix_;
      append_event_json(payload, event);
      payload += '}';
      sink_(name_, std::move(payload));
    } catch (...) {
      // Delivery failures are not reported.
    }
  }

 private:
  const FsEventSink& sink_;
  std::string name_;
  bool valid_;
  std::string prefix_;
};

}  // namespace

json::object fs_change_event_json(const FsChangeEvent& e) {
  json::object o;
  o["kind"] = kind_tag(e.kind);
  for_each_field(e, [&](const char* key, const std::string& value) { o[key] = value; });
  return o;
}

std::string fs_change_payload(std::string_view folder_id, const FsChangeEvent& event) {
  std::string out = payload_prefix(folder_id);
  append_event_json(out, event);
  out += '}';
  return out;
}

void emit_fs_change(const FsEventSink& sink, std::string_view folder_id, const FsChangeEvent& event) {
  EventEmitter(sink, folder_id)(event);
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
  const EventEmitter emit(sink, folder_id);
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
      if (auto event = classify(change, root_components)) emit(*event);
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
