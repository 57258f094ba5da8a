// The debounced watcher on Linux inotify: one inotify descriptor per watcher,
// a watch per directory, and an event-stream thread that reads the
// descriptor, pairs renamings by cookie and feeds the debouncer.
#include "platform/watch/inotify_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/base/posix.h"
#include "platform/base/unique_fd.h"
#include "platform/watch/debounced_watcher.h"
#include "platform/watch/debouncer.h"

namespace fh::platform {
namespace {

// Opens a folder for reading its entries, links not followed; null when it
// cannot be opened (it vanished, or may not be read).
UniqueDir open_dir(const std::string& path) {
  UniqueFd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  if (!fd) return nullptr;
  UniqueDir dir(::fdopendir(fd.get()));
  if (dir) fd.release();
  return dir;
}

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// How long the event stream lets notifications gather after a read.
constexpr int kGatherMs = 2;

std::string join(const std::string& dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

bool is_under(std::string_view path, std::string_view dir) {
  return path.size() > dir.size() && path.starts_with(dir) && (dir.back() == '/' || path[dir.size()] == '/');
}

// Errors that mean the tree cannot be covered at all (as opposed to one
// directory that went away or cannot be read).
bool is_fatal_watch_error(int err) { return err == ENOSPC || err == ENOMEM || err == EMFILE || err == ENFILE; }

class InotifyWatcher final : public DebouncedWatcher {
 public:
  InotifyWatcher(UniqueFd inotify, UniqueFd wake, std::unique_ptr<Debouncer> debouncer, DebounceSettings settings,
                 InotifyTestHooks hooks)
      : inotify_(std::move(inotify)),
        wake_(std::move(wake)),
        debouncer_(std::move(debouncer)),
        settings_(settings),
        hooks_(std::move(hooks)) {}

  // Starts the event-stream thread; the error is the OS text.
  WatchResult<void> start() {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return os_error_text(e.code().value());
    }
    return {};
  }

  ~InotifyWatcher() override {
    // 1. The event stream: stopped and waited for.
    stopping_.store(true);
    if (thread_.joinable()) {
      std::uint64_t one = 1;
      retry_eintr([&] { return ::write(wake_.get(), &one, sizeof one); });
      thread_.join();
    }
    inotify_.reset();  // frees every watch
    wake_.reset();
    // 2. The debouncer's thread: told to stop, not waited for.
    debouncer_.reset();
  }

  WatchResult<void> watch(const std::string& path, WatchMode mode) override {
    if (path.find('\0') != std::string::npos) return os_error_text(EINVAL);
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return os_error_text(errno);
    std::lock_guard lock(mu_);
    std::vector<RawEvent> unused;
    const bool recursive = mode == WatchMode::Recursive;
    int err = add_one(resolved, recursive, /*top=*/true);
    if (err) return os_error_text(err);
    if (recursive) {
      if (auto fatal = scan_tree(resolved, /*report=*/false, unused)) return os_error_text(*fatal);
    }
    return {};
  }

 private:
  struct Watch {
    std::string path;  // absolute, canonical at the time the watch was added
    bool recursive;    // its subdirectories are watched too
    bool top;          // added by watch(), not found beneath another watch
  };
  struct PendingMove {
    std::string path;
    bool is_dir;
    bool recursive;  // the directory it left is watched recursively
    Clock::time_point deadline;
  };

  // Adds (or refreshes) the watch of one directory. REQUIRES: mu_ held.
  // Returns 0 or the errno of the failure.
  int add_one(const std::string& dir, bool recursive, bool top, bool* added = nullptr) {
    int wd = ::inotify_add_watch(inotify_.get(), dir.c_str(), kWatchMask);
    if (wd < 0) return errno;
    auto [it, inserted] = watches_.try_emplace(wd, Watch{dir, recursive, top});
    if (!inserted) {
      it->second.recursive = it->second.recursive || recursive;
      it->second.top = it->second.top || top;
    }
    if (added) *added = inserted;
    return 0;
  }

  // Watches every directory beneath `root` (whose own watch exists), never
  // through links. With `report`, every entry found is reported as created:
  // the tree is new, and entries made before their directory's watch existed
  // would otherwise go unseen. Returns the errno of a failure that leaves the
  // tree uncovered; directories that vanish or cannot be read are skipped.
  // REQUIRES: mu_ held.
  std::optional<int> scan_tree(const std::string& root, bool report, std::vector<RawEvent>& out) {
    std::vector<std::string> stack{root};
    while (!stack.empty()) {
      if (stopping_.load(std::memory_order_relaxed)) return std::nullopt;
      std::string dir = std::move(stack.back());
      stack.pop_back();
      std::optional<int> fatal;
      for_each_entry(dir, [&](std::string child, bool is_dir) {
        if (report) out.push_back({RawEvent::Kind::Create, child, {}});
        if (!is_dir || fatal) return;
        int err = add_one(child, true, false);
        if (err && is_fatal_watch_error(err)) fatal = err;
        if (!err) stack.push_back(std::move(child));
      });
      if (fatal) return fatal;
    }
    return std::nullopt;
  }

  // Drops the watches of `dir` and everything beneath it (a directory that
  // left the tree). REQUIRES: mu_ held.
  void drop_subtree(const std::string& dir) {
    for (auto it = watches_.begin(); it != watches_.end();) {
      if (!it->second.top && (it->second.path == dir || is_under(it->second.path, dir))) {
        ::inotify_rm_watch(inotify_.get(), it->first);
        it = watches_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // A directory moved within the tree: its watches follow it. REQUIRES: mu_ held.
  void move_subtree(const std::string& from, const std::string& to) {
    for (auto& [wd, w] : watches_) {
      if (w.top) continue;
      if (w.path == from) {
        w.path = to;
      } else if (is_under(w.path, from)) {
        w.path = to + w.path.substr(from.size());
      }
    }
  }

  // After the kernel dropped notifications: watch every directory again,
  // report directories not seen before with what they hold, and forget
  // watches of directories that are gone. REQUIRES: mu_ held.
  void rescan(std::vector<RawEvent>& out, std::vector<std::string>& errors) {
    errors.push_back("the event queue overflowed; the watched tree was scanned again");
    std::vector<int> before;
    std::vector<std::string> tops;
    for (auto& [wd, w] : watches_) {
      before.push_back(wd);
      if (w.top && w.recursive) tops.push_back(w.path);
    }
    std::unordered_set<int> seen;
    for (const auto& top : tops) {
      std::vector<std::string> stack{top};
      while (!stack.empty()) {
        std::string dir = std::move(stack.back());
        stack.pop_back();
        int wd = ::inotify_add_watch(inotify_.get(), dir.c_str(), kWatchMask);
        if (wd < 0) {
          if (is_fatal_watch_error(errno)) errors.push_back("cannot watch " + dir + ": " + os_error_text(errno));
          continue;
        }
        seen.insert(wd);
        if (watches_.try_emplace(wd, Watch{dir, true, false}).second) {
          // A directory that appeared unseen: it and all it holds are new.
          out.push_back({RawEvent::Kind::Create, dir, {}});
          if (auto fatal = scan_tree(dir, true, out))
            errors.push_back("cannot watch " + dir + ": " + os_error_text(*fatal));
          continue;
        }
        for_each_entry(dir, [&](std::string child, bool is_dir) {
          if (is_dir) stack.push_back(std::move(child));
        });
      }
    }
    for (int wd : before) {
      auto it = watches_.find(wd);
      if (it != watches_.end() && it->second.recursive && !it->second.top && !seen.contains(wd)) {
        ::inotify_rm_watch(inotify_.get(), wd);
        watches_.erase(it);
      }
    }
  }

  // Calls fn(path, is_dir) for each entry directly in `dir`; a link is no
  // directory. A folder that cannot be opened has no entries.
  template <class Fn>
  static void for_each_entry(const std::string& dir, Fn&& fn) {
    UniqueDir dir_stream = open_dir(dir);
    if (!dir_stream) return;
    DIR* d = dir_stream.get();
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      bool is_dir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st;
        is_dir = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      fn(join(dir, name), is_dir);
    }
  }

  // Turns one notification into raw events. REQUIRES: mu_ held.
  void handle(const inotify_event& ev, std::vector<RawEvent>& out, std::vector<std::string>& errors) {
    if (ev.mask & IN_Q_OVERFLOW) {
      rescan(out, errors);
      return;
    }
    auto found = watches_.find(ev.wd);
    if (found == watches_.end()) return;
    if (ev.mask & IN_IGNORED) {
      watches_.erase(found);
      return;
    }
    Watch& w = found->second;
    if (ev.len == 0 || ev.name[0] == '\0') {
      // About the watched directory itself. Below a top, its parent's watch
      // reports the same thing under the entry's name.
      if (!w.top) return;
      if (ev.mask & IN_DELETE_SELF) {
        out.push_back({RawEvent::Kind::Remove, w.path, {}});
      } else if (ev.mask & (IN_ATTRIB | IN_MODIFY)) {
        out.push_back({RawEvent::Kind::Metadata, w.path, {}});
      }
      return;
    }
    std::string path = join(w.path, ev.name);
    const bool is_dir = ev.mask & IN_ISDIR;
    const bool recursive = w.recursive;
    if (ev.mask & IN_CREATE) {
      if (is_dir && recursive) {
        out.push_back({RawEvent::Kind::Create, path, {}});
        add_new_tree(path, /*report=*/true, out, errors);
      } else {
        out.push_back({RawEvent::Kind::Create, std::move(path), {}});
      }
    } else if (ev.mask & IN_MODIFY) {
      out.push_back({RawEvent::Kind::Modify, std::move(path), {}});
    } else if (ev.mask & IN_ATTRIB) {
      out.push_back({RawEvent::Kind::Metadata, std::move(path), {}});
    } else if (ev.mask & IN_DELETE) {
      out.push_back({RawEvent::Kind::Remove, std::move(path), {}});
    } else if (ev.mask & IN_MOVED_FROM) {
      moves_[ev.cookie] = PendingMove{std::move(path), is_dir, recursive, Clock::now() + settings_.tick};
    } else if (ev.mask & IN_MOVED_TO) {
      auto move = moves_.find(ev.cookie);
      if (move == moves_.end()) {
        // Arrived from outside what is watched.
        out.push_back({RawEvent::Kind::Create, path, {}});
        if (is_dir && recursive) add_new_tree(path, /*report=*/false, out, errors);
        return;
      }
      PendingMove from = std::move(move->second);
      moves_.erase(move);
      if (is_dir) {
        if (from.recursive && recursive) {
          move_subtree(from.path, path);
        } else if (from.recursive) {
          drop_subtree(from.path);
        } else if (recursive) {
          add_new_tree(path, /*report=*/false, out, errors);
        }
      }
      out.push_back({RawEvent::Kind::Rename, std::move(from.path), std::move(path)});
    }
  }

  // A directory that appeared inside a recursive watch. REQUIRES: mu_ held.
  void add_new_tree(const std::string& dir, bool report, std::vector<RawEvent>& out, std::vector<std::string>& errors) {
    int err = add_one(dir, true, false);
    if (err) {
      if (is_fatal_watch_error(err)) errors.push_back("cannot watch " + dir + ": " + os_error_text(err));
      return;
    }
    if (auto fatal = scan_tree(dir, report, out))
      errors.push_back("cannot watch " + dir + ": " + os_error_text(*fatal));
  }

  // A MOVED_FROM whose partner never came: the entry left the watched
  // directories. REQUIRES: mu_ held.
  void expire_moves(Clock::time_point now, std::vector<RawEvent>& out) {
    for (auto it = moves_.begin(); it != moves_.end();) {
      if (it->second.deadline <= now) {
        if (it->second.is_dir && it->second.recursive) drop_subtree(it->second.path);
        out.push_back({RawEvent::Kind::Remove, std::move(it->second.path), {}});
        it = moves_.erase(it);
      } else {
        ++it;
      }
    }
  }

  int poll_timeout_ms() {
    std::lock_guard lock(mu_);
    if (moves_.empty()) return -1;
    auto earliest = Clock::time_point::max();
    for (auto& [cookie, m] : moves_) earliest = std::min(earliest, m.deadline);
    auto left = std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
  }

  // The event-stream thread.
  void run() {
    pthread_setname_np(pthread_self(), "fh-inotify");
    alignas(inotify_event) char buf[64 * 1024];
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    // Reused from read to read: the debouncer moves their content out.
    std::vector<RawEvent> out;
    std::vector<std::string> errors;
    for (;;) {
      int n = ::poll(fds, 2, poll_timeout_ms());
      if (n < 0 && errno != EINTR) break;
      if (stopping_.load() || (n > 0 && (fds[1].revents & POLLIN))) break;
      if (n > 0 && (fds[0].revents & POLLIN)) {
        if (hooks_.before_read) hooks_.before_read();
        for (;;) {
          ssize_t len = retry_eintr([&] { return ::read(inotify_.get(), buf, sizeof buf); });
          if (len <= 0) break;
          {
            std::lock_guard lock(mu_);
            for (char* p = buf; p < buf + len;) {
              const auto* ev = reinterpret_cast<const inotify_event*>(p);
              handle(*ev, out, errors);
              p += sizeof(inotify_event) + ev->len;
            }
          }
          debouncer_->push(out, errors);
          if (stopping_.load(std::memory_order_relaxed)) return;
          if (static_cast<std::size_t>(len) < sizeof buf / 2) break;  // drained, most likely
        }
        // Let a burst gather for a moment rather than waking per notification;
        // the debounce window dwarfs the delay. A stop still ends the wait.
        pollfd stop_only = {wake_.get(), POLLIN, 0};
        if (::poll(&stop_only, 1, kGatherMs) > 0) break;
      }
      {
        std::lock_guard lock(mu_);
        expire_moves(Clock::now(), out);
      }
      debouncer_->push(out, errors);
    }
  }

  UniqueFd inotify_;
  UniqueFd wake_;
  std::unique_ptr<Debouncer> debouncer_;
  const DebounceSettings settings_;
  const InotifyTestHooks hooks_;
  std::atomic<bool> stopping_{false};

  std::mutex mu_;  // guards the two tables below; held while a read's notifications are handled
  std::unordered_map<int, Watch> watches_;                // GUARDED_BY(mu_)
  std::unordered_map<std::uint32_t, PendingMove> moves_;  // GUARDED_BY(mu_)

  std::thread thread_;  // the event stream; joined on destruction
};

}  // namespace

WatchResult<std::unique_ptr<DebouncedWatcher>> make_debounced_watcher(DebounceSettings settings, BatchHandler handler) {
  return make_inotify_watcher(settings, std::move(handler), {});
}

WatchResult<std::unique_ptr<DebouncedWatcher>> make_inotify_watcher(DebounceSettings settings, BatchHandler handler,
                                                                    InotifyTestHooks hooks) {
  UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) return os_error_text(errno);
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return os_error_text(errno);
  auto debouncer = Debouncer::start(settings, std::move(handler));
  if (!debouncer) return debouncer.error();
  auto watcher = std::make_unique<InotifyWatcher>(std::move(inotify), std::move(wake), std::move(*debouncer), settings,
                                                  std::move(hooks));
  if (auto started = watcher->start(); !started) return started.error();
  return std::unique_ptr<DebouncedWatcher>(std::move(watcher));
}

}  // namespace fh::platform
