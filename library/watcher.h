// Folder watching: the watch of one folder id, the classification of the
// watcher's changes relative to the folder root, and the "fs-change:" events
// sent to the page. The page commands fs_watch_folder / fs_unwatch_folder
// are declared in library/commands.h.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/commands.h"
#include "platform/runtime/channel.h"
#include "platform/watch/debounced_watcher.h"

namespace fh::library {

// One classified change, as the page receives it.
struct FsChangeEvent {
  enum class Kind { Add, Remove, Modify, Rename, RootRename, RootRemove };
  Kind kind;
  std::string path;  // Add, Remove, Modify: folder-relative
  std::string from;  // Rename: folder-relative
  std::string to;    // Rename: folder-relative; RootRename: absolute

  bool operator==(const FsChangeEvent&) const = default;
};

// The JSON object {"kind": ..., then the variant's keys in order}.
boost::json::object fs_change_event_json(const FsChangeEvent& event);

// The compact JSON text {"folder_id": id, "event": {...}}.
std::string fs_change_payload(std::string_view folder_id, const FsChangeEvent& event);

// True when the two paths have the same components. Nothing is looked up:
// a leading "/" is a component, repeated and trailing separators and "."
// after the first component do not count, ".." is an ordinary component.
bool same_path(std::string_view a, std::string_view b);

// The folder-relative forms ("/" between components; bytes that are not
// UTF-8 shown as U+FFFD; "\" turned into "/") of those `paths` that lie
// strictly beneath `root`, in order.
std::vector<std::string> relative_event_paths(const std::vector<std::string>& paths, std::string_view root);

// The event a change amounts to for a watch of `root`, if any.
std::optional<FsChangeEvent> classify_change(const platform::FsChange& change, std::string_view root);

// Receives one event: its name and its payload (JSON text). Any thread.
using FsEventSink = std::function<void(std::string_view name, std::string payload)>;

// Sends one event named "fs-change:" + folder id to `sink`; a name the shell
// would refuse is not sent. Never fails, never throws.
void emit_fs_change(const FsEventSink& sink, std::string_view folder_id, const FsChangeEvent& event);
void emit_fs_change(const platform::AppHandle& app, std::string_view folder_id, const FsChangeEvent& event);

using ChangeSender = platform::ChannelSender<platform::ChangeBatch>;
using ChangeReceiver = platform::ChannelReceiver<platform::ChangeBatch>;
inline constexpr std::size_t kChangeChannelCapacity = 128;

// The debouncer's handler: sends each batch into the change channel, blocking
// the debouncer's thread while the channel is full; drops the batch when the
// watch task has ended.
struct DebounceEventHandler {
  std::shared_ptr<ChangeSender> sender;  // shared only so the handler is copyable
  void operator()(platform::ChangeBatch batch) const { sender->send(std::move(batch)); }
};

// The task of one watch: until the stop signal completes or the channel
// ends, classifies every change of every batch and sends each event at once.
// When both are ready it picks one at random. Batches of errors are dropped.
Task<void> watch_task(FsEventSink sink, std::string folder_id, ChangeReceiver changes, std::string root,
                      platform::SignalReceiver stop);

// How a watch is made; the page command uses the defaults.
struct WatchOptions {
  platform::DebounceSettings debounce;  // 200 ms, tick 50 ms, at most 1 s
  FsEventSink sink;                     // empty: the application's page events
};

// fs_watch_folder with its timings and event sink chosen by the caller.
Task<Reply> watch_folder(platform::AppHandle app, std::string folder_id, std::string path, WatchOptions options);

}  // namespace fh::library
