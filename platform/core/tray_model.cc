// Tray icons held by resource id, and the tray service commands.
#include "platform/core/tray_model.h"

namespace fh::platform {

TrayView TrayIcon::view_of(const std::string& id, TrayState s, const MenuModel& menus) {
  TrayView v;
  v.id = id;
  v.icon = std::move(s.icon);
  if (s.menu) v.menu = menus.view(*s.menu);
  v.tooltip = std::move(s.tooltip);
  v.title = std::move(s.title);
  v.visible = s.visible;
  v.temp_dir = std::move(s.temp_dir);
  return v;
}

void TrayIcon::queue_picture_change(std::function<void()> start) {
  picture_changes_.push_back(std::move(start));
  start_pictures();
}

void TrayIcon::picture_change_done() {
  picture_busy_ = false;
  start_pictures();
}

void TrayIcon::start_pictures() {
  if (starting_) return;  // the loop below, further up the stack, goes on
  // A loop, not recursion: a change with nothing to get ready ends at once.
  starting_ = true;
  while (!picture_busy_ && !picture_changes_.empty()) {
    picture_busy_ = true;
    auto next = std::move(picture_changes_.front());
    picture_changes_.pop_front();
    next();
  }
  starting_ = false;
}

bool TrayRegistry::add(const std::string& id, ResourceId rid) {
  std::lock_guard lock(mu_);
  return ids_.emplace(id, rid).second;
}

std::optional<ResourceId> TrayRegistry::find(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = ids_.find(id);
  return it == ids_.end() ? std::nullopt : std::optional(it->second);
}

std::optional<ResourceId> TrayRegistry::remove(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = ids_.find(id);
  if (it == ids_.end()) return std::nullopt;
  ResourceId rid = it->second;
  ids_.erase(it);
  return rid;
}

std::map<std::string, ResourceId> TrayRegistry::all() const {
  std::lock_guard lock(mu_);
  return ids_;
}

}  // namespace fh::platform
