#pragma once
// The ElementFinder over the platform's accessibility tree: the search root (a top-level
// window's element or the desktop), one pass over its tree at most 32 levels deep with the
// selector's role and text filters, and polling every 200 ms until the time-out.

#include <chrono>
#include <memory>
#include <optional>

#include "platform/uia/accessibility.h"
#include "platform/uia/clock.h"
#include "plugins/rpa/platform/backends.h"

namespace tavio::rpa {

inline constexpr int kMaxSearchDepth = 32;
inline constexpr std::chrono::milliseconds kSearchPollInterval{200};

class TreeElementFinder final : public ElementFinder {
 public:
  // `tree` may be null (no accessibility on this desktop): every search then fails.
  TreeElementFinder(std::shared_ptr<platform::uia::AccessibilityTree> tree,
                    std::shared_ptr<platform::uia::Clock> clock);

  RpaResult<ElementMatch> find_first(std::optional<std::uint64_t> window_handle,
                                     const ElementSelector& selector,
                                     std::uint64_t timeout_ms) override;
  RpaResult<std::vector<ElementMatch>> find_all(std::optional<std::uint64_t> window_handle,
                                                const ElementSelector& selector,
                                                std::uint64_t max_results,
                                                std::uint64_t timeout_ms) override;

 private:
  struct Root {
    std::unique_ptr<platform::uia::AccessibilityClient> client;
    platform::uia::Element element;
  };
  RpaResult<Root> resolve_search_root(std::optional<std::uint64_t> window_handle);
  template <typename Pass>
  auto poll(std::optional<std::uint64_t> window_handle, std::uint64_t timeout_ms, Pass pass)
      -> RpaResult<std::vector<ElementMatch>>;

  std::shared_ptr<platform::uia::AccessibilityTree> tree_;
  std::shared_ptr<platform::uia::Clock> clock_;
};

// One pass: up to `limit` matches below `root` in walk order, each with its description.
RpaResult<std::vector<ElementMatch>> search_elements(const platform::uia::Element& root,
                                                     const ElementSelector& selector,
                                                     std::uint64_t limit);
// None when the element's control type cannot be read (or is not a standard one).
std::optional<ElementInfo> read_element_info(const platform::uia::AccessibleObject& element);
bool text_matches(std::string_view element_text, std::string_view selector_text, MatchMode mode);
bool selector_filter_matches(const platform::uia::AccessibleObject& element,
                             const ElementSelector& selector);

}  // namespace tavio::rpa
