// The table of resources a page holds by id, and their release.
#include "platform/core/resource_table.h"

namespace fh::platform {

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mu_);
  // The counter is read and advanced under the lock, so concurrent adds get distinct ids, and it
  // never goes back, so a taken id is not handed out again.
  ResourceId id = next_id_++;
  items_.emplace(id, std::move(resource));
  return id;
}

std::shared_ptr<Resource> ResourceTable::find(ResourceId id) const {
  std::lock_guard lock(mu_);
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second;
}

std::shared_ptr<Resource> ResourceTable::take(ResourceId id) {
  std::shared_ptr<Resource> out;
  {
    std::lock_guard lock(mu_);
    auto it = items_.find(id);
    // An unknown id, or one already taken, gives nullptr, so a second take of the same id finds
    // nothing.
    if (it == items_.end()) return nullptr;
    out = std::move(it->second);
    items_.erase(it);
  }
  return out;  // released, if last, outside the lock
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

std::string unknown_resource_text(ResourceId id) { return "no resource with the id " + std::to_string(id); }

// kind_name() carries its own article, so `wanted` is expected to come with one too.
std::string wrong_resource_text(ResourceId id, const Resource& found, std::string_view wanted) {
  return "the resource " + std::to_string(id) + " is " + std::string(found.kind_name()) + ", not " +
         std::string(wanted);
}

}  // namespace fh::platform
