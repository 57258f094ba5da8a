// Tray icons a page holds by resource id, and the ids it names them by.
// Thread-safe: each icon guards its state with its own mutex; the registry
// of ids has one of its own. No call holds both.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/menu_model.h"
#include "platform/core/resource_table.h"

namespace fh::platform {

struct TrayState {
  std::shared_ptr<const Image> icon;
  std::shared_ptr<MenuNode> menu;
  std::string tooltip, title;
  bool visible = true;
  bool show_menu_on_left_click = true;  // kept and answered; the tray host decides clicks here
  bool icon_as_template = false;        // a macOS notion: kept, no effect here
  std::string temp_dir;
};

class TrayIcon final : public Resource {
 public:
  explicit TrayIcon(std::string id) : id_(std::move(id)) {}
  std::string_view kind_name() const override { return "a tray icon"; }
  const std::string& id() const { return id_; }

  TrayState state() const {
    std::lock_guard lock(mu_);
    return state_;
  }
  // Changes the state. The tray service changes it only on the main thread,
  // and only to what the backend has shown.
  template <class F>
  void edit(F change) {
    std::lock_guard lock(mu_);
    change(state_);
  }
  // Changes to the picture (the icon, the folder it is written to) take
  // their turn, one at a time in the order asked, however long each takes
  // to get ready: a late one never replaces a newer one. Main thread only.
  // Runs `start` now when no change is under way, else after the ones
  // before it; each change calls picture_change_done() when it has ended.
  void queue_picture_change(std::function<void()> start);
  void picture_change_done();

  // What a backend shows, the menu copied from `menus`.
  TrayView view(const MenuModel& menus) const { return view_of(id_, state(), menus); }
  // The same for the icon `id` in state `state` (a change not yet kept).
  static TrayView view_of(const std::string& id, TrayState state, const MenuModel& menus);

 private:
  const std::string id_;
  mutable std::mutex mu_;
  TrayState state_;  // GUARDED_BY(mu_)
  void start_pictures();
  // Main thread only: the picture changes not started yet.
  std::deque<std::function<void()>> picture_changes_;
  bool picture_busy_ = false, starting_ = false;
};

// Tray icon ids to the resource ids of the icons shown.
class TrayRegistry {
 public:
  // False when `id` is taken.
  bool add(const std::string& id, ResourceId rid);
  std::optional<ResourceId> find(const std::string& id) const;
  // The rid that was under `id`, now free.
  std::optional<ResourceId> remove(const std::string& id);
  std::map<std::string, ResourceId> all() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, ResourceId> ids_;  // GUARDED_BY(mu_)
};

}  // namespace fh::platform
