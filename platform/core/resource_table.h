// What a page holds by number: images, menus and menu items, tray icons.
// A service makes the object, puts it in the application's table and hands
// the page its resource id; later calls name the id, and
// "plugin:resources|close" takes it out again.
//
// Ids start at 1, grow by one and are never handed out twice in a process
// (a closed id stays unknown). Thread-safe: every call may come from any
// thread. The table shares ownership of what it holds: an object taken out
// lives on while something else (a menu holding an item, a window showing a
// menu) still refers to it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace fh::platform {

using ResourceId = std::uint64_t;

class Resource {
 public:
  virtual ~Resource() = default;
  // What it is, for error texts, with its article: "an image", "a menu".
  virtual std::string_view kind_name() const = 0;
};

class ResourceTable {
 public:
  // Stores `resource` under a fresh id and returns the id.
  ResourceId add(std::shared_ptr<Resource> resource);
  // Stores what `make(id)` returns under a fresh id (for resources that
  // know their own id); `make` runs under the table's lock and must not
  // call back into the table.
  template <class F>
  ResourceId add_made(F make) {
    std::lock_guard lock(mu_);
    ResourceId id = next_id_++;
    items_.emplace(id, make(id));
    return id;
  }

  // The resource under `id`, or nullptr when there is none.
  std::shared_ptr<Resource> find(ResourceId id) const;

  // The resource under `id` when it is a T; nullptr otherwise.
  template <class T>
  std::shared_ptr<T> find_as(ResourceId id) const {
    return std::dynamic_pointer_cast<T>(find(id));
  }

  // Takes the resource out of the table and returns it (nullptr when the id
  // is unknown). The id stays unused from then on.
  std::shared_ptr<Resource> take(ResourceId id);

  // How many resources the table holds.
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  ResourceId next_id_ = 1;                                 // GUARDED_BY(mu_)
  std::map<ResourceId, std::shared_ptr<Resource>> items_;  // GUARDED_BY(mu_)
};

// "no resource with the id 7", "the resource 7 is a menu, not an image".
std::string unknown_resource_text(ResourceId id);
std::string wrong_resource_text(ResourceId id, const Resource& found, std::string_view wanted);

}  // namespace fh::platform
