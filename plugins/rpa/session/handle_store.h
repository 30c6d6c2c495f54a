#pragma once
// The active session's elements under numbered handles. Handles come from one counter that
// starts at 1 and is never reset, so a number names at most one element for the life of the
// process and a handle of an ended session can never reach an element of a later one.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/uia/accessibility.h"
#include "plugins/rpa/types/element_info.h"

namespace tavio::rpa {

struct StoredElement {
  // The window the search that found the element was limited to; none for the whole desktop.
  std::optional<std::uint64_t> source_window;
  platform::uia::Element element;
};

// One element a search found, with its own reference to the element.
struct ElementMatch {
  ElementInfo info;
  platform::uia::Element element;
};

class ElementHandleCounter {
 public:
  std::uint64_t take() { return next_.fetch_add(1, std::memory_order_seq_cst); }

 private:
  std::atomic<std::uint64_t> next_{1};
};

class HandleStore {
 public:
  // Stores each element under the next handle, in order; the i-th handle names the i-th
  // element.
  std::vector<std::uint64_t> insert_all(ElementHandleCounter& counter,
                                        std::vector<StoredElement> elements);
  // A copy of the entry (its own reference to the element), or none.
  std::optional<StoredElement> find(std::uint64_t handle) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, StoredElement> entries_;
};

// The search results as the page's descriptions and the store's entries, both in result order.
std::pair<std::vector<ElementInfo>, std::vector<StoredElement>> split_found_elements(
    std::vector<std::pair<ElementInfo, StoredElement>> found);
// Pairs by position; as many records as the shorter list.
std::vector<FoundElement> zip_found_handles(const std::vector<std::uint64_t>& handles,
                                            std::vector<ElementInfo> infos);

}  // namespace tavio::rpa
