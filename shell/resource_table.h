/*
 * Maps numbers to shared objects under one mutex. get() hands out a shared pointer, so an object
 * taken before close() or clear() stays alive until its last user lets go.
 */
#pragma once
// Objects a page holds by number between calls (an open file it writes through). Closed
// through "plugin:resources|close" or when the app ends.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace tavio::shell {

class Resource {
 public:
  // Being virtual, it also makes the type polymorphic, which the dynamic cast in get() needs.
  virtual ~Resource() = default;
};

using ResourceId = std::uint32_t;

class ResourceTable {
 public:
  ResourceId add(std::shared_ptr<Resource> resource) {
    std::lock_guard lock(mutex_);
    ResourceId id = next_++;
    resources_.emplace(id, std::move(resource));
    return id;
  }
  template <typename T>
  std::shared_ptr<T> get(ResourceId id) const {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(id);
    // Null means either an unknown id or an object of another type.
    return it == resources_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }
  bool close(ResourceId id) {
    // Declared before the lock and so destroyed after it: the resource's destructor runs with the
    // mutex free.
    std::shared_ptr<Resource> closing;
    std::lock_guard lock(mutex_);
    auto it = resources_.find(id);
    if (it == resources_.end()) return false;
    closing = std::move(it->second);
    resources_.erase(it);
    return true;
  }
  void clear() {
    std::map<ResourceId, std::shared_ptr<Resource>> closing;
    std::lock_guard lock(mutex_);
    closing.swap(resources_);
  }

 private:
  mutable std::mutex mutex_;
  ResourceId next_ = 1;
  std::map<ResourceId, std::shared_ptr<Resource>> resources_;
};

}  // namespace tavio::shell
