#include "plugins/rpa/session/handle_store.h"

#include <algorithm>

namespace tavio::rpa {

std::vector<std::uint64_t> HandleStore::insert_all(ElementHandleCounter& counter,
                                                   std::vector<StoredElement> elements) {
  std::vector<std::uint64_t> handles;
  handles.reserve(elements.size());
  std::lock_guard lock(mutex_);
  for (auto& element : elements) {
    const std::uint64_t handle = counter.take();
    entries_.insert_or_assign(handle, std::move(element));
    handles.push_back(handle);
  }
  return handles;
}

std::optional<StoredElement> HandleStore::find(std::uint64_t handle) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(handle);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::size_t HandleStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::pair<std::vector<ElementInfo>, std::vector<StoredElement>> split_found_elements(
    std::vector<std::pair<ElementInfo, StoredElement>> found) {
  std::vector<ElementInfo> infos;
  std::vector<StoredElement> elements;
  infos.reserve(found.size());
  elements.reserve(found.size());
  for (auto& [info, element] : found) {
    infos.push_back(std::move(info));
    elements.push_back(std::move(element));
  }
  return {std::move(infos), std::move(elements)};
}

std::vector<FoundElement> zip_found_handles(const std::vector<std::uint64_t>& handles,
                                            std::vector<ElementInfo> infos) {
  const std::size_t n = std::min(handles.size(), infos.size());
  std::vector<FoundElement> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back({handles[i], std::move(infos[i])});
  return out;
}

}  // namespace tavio::rpa
