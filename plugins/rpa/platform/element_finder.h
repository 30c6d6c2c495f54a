#pragma once
// The ElementFinder over the platform's accessibility tree: the search root (a top-level
// window's element or the desktop), one pass over its tree at most 32 levels deep with the
// selector's role and text filters, and polling every 200 ms until the time-out.
//
// A single-element search takes the first match that is shown (what the user sees: see
// AccessibleObject::is_shown); a hidden match is answered only when no shown one has turned
// up by the deadline (a toolkit may hold a hidden copy of a control, or show it a moment
// later). A find-all keeps the walk's order. A pass visits each object once, whatever a
// faulty tree lists twice. Below the desktop, a step that fails inside one application ends
// only that application's part of the pass.
//
// Time: the time-out runs from `since` (the caller's start; now when not given). Under a
// time-out of kMinimumPassTime, the first pass is given that long from when the root is
// reached, so that a time-out of 0 still walks; no later pass
// starts at the deadline or walks past it, and the pause before it is cut short there. The
// walk ends kReadingTime before the pass's end, and none of its calls waits past that
// (AccessibilityClient::bound_calls_until); what the walk found is read by the pass's end, or
// within kReadingTime after the walk when that comes later. A search root that has gone (its
// window closed) fails the pass at once.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/uia/accessibility.h"
#include "platform/uia/clock.h"
#include "plugins/rpa/platform/backends.h"

namespace tavio::rpa {

inline constexpr int kMaxSearchDepth = 32;
inline constexpr std::chrono::milliseconds kSearchPollInterval{200};
inline constexpr std::chrono::milliseconds kMinimumPassTime{1000};
inline constexpr std::chrono::milliseconds kReadingTime{50};

class TreeElementFinder final : public ElementFinder {
 public:
  // `tree` may be null (no accessibility on this desktop): every search then fails.
  TreeElementFinder(std::shared_ptr<platform::uia::AccessibilityTree> tree,
                    std::shared_ptr<platform::uia::Clock> clock);

  RpaResult<ElementMatch> find_first(
      std::optional<std::uint64_t> window_handle, const ElementSelector& selector,
      std::uint64_t timeout_ms,
      std::optional<platform::uia::TimePoint> since = std::nullopt) override;
  RpaResult<std::vector<ElementMatch>> find_all(
      std::optional<std::uint64_t> window_handle, const ElementSelector& selector,
      std::uint64_t max_results, std::uint64_t timeout_ms,
      std::optional<platform::uia::TimePoint> since = std::nullopt) override;

 private:
  struct Root {
    std::unique_ptr<platform::uia::AccessibilityClient> client;
    platform::uia::Element element;
  };
  RpaResult<Root> resolve_search_root(std::optional<std::uint64_t> window_handle);
  template <typename Pass>
  auto poll(std::optional<std::uint64_t> window_handle, std::uint64_t timeout_ms,
            std::optional<platform::uia::TimePoint> since, Pass pass)
      -> RpaResult<std::vector<ElementMatch>>;

  std::shared_ptr<platform::uia::AccessibilityTree> tree_;
  std::shared_ptr<platform::uia::Clock> clock_;
};

// Asked before each element a pass visits: true ends the pass with what it has found so far.
using PassOverdue = std::function<bool()>;

struct SearchPass {
  std::vector<ElementMatch> matches;
  // With a limit of 1 and no match shown: the first match that is hidden.
  std::optional<ElementMatch> hidden;
};

// One pass: up to `limit` matches below `root` in walk order, each with its description.
// `across_applications`: `root` is the desktop, each of its children one application.
// `walk_ended` is called once the walk is over, before what it found is read.
RpaResult<SearchPass> search_elements(const platform::uia::Element& root,
                                      const ElementSelector& selector, std::uint64_t limit,
                                      const PassOverdue& overdue = {},
                                      bool across_applications = false,
                                      const std::function<void()>& walk_ended = {});
// None when the element's control type cannot be read (or is not a standard one).
std::optional<ElementInfo> read_element_info(const platform::uia::AccessibleObject& element);
bool text_matches(std::string_view element_text, std::string_view selector_text, MatchMode mode);
bool selector_filter_matches(const platform::uia::AccessibleObject& element,
                             const ElementSelector& selector);

}  // namespace tavio::rpa
