#include "plugins/rpa/platform/element_finder.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "base/log.h"
#include "plugins/rpa/platform/control_types.h"

namespace tavio::rpa {
namespace {

using platform::uia::AccessibleObject;
using platform::uia::Element;
using platform::uia::Failure;

// How a pass ended early: a failure, or an out-of-range control type met by the role filter
// (which counts as finding nothing).
struct PassStop {
  std::optional<Failure> failure;
};

struct Walk {
  const Element& root;
  const ElementSelector& selector;
  std::uint64_t limit;  // 1: stop at the first match that is shown
  const PassOverdue& overdue;
  // The root is the desktop: each of its children is one application's tree.
  bool across_applications = false;
  std::vector<Element> matches;
  // With a limit of 1: the first match that is not shown, taken when no match is.
  std::optional<Element> hidden_match;
  std::optional<PassStop> stop;
  bool overran = false;  // ended by the pass's time
  // Every object met, kept alive so that no other object can take its identity: a faulty tree
  // lists an object twice, or below itself.
  std::unordered_set<const void*> seen;
  std::vector<Element> met;

  // False when the walk must end (enough matches, a stop, or the pass's time is up).
  bool visit(const Element& element, int depth) {
    if (overdue && overdue()) {
      overran = true;
      return false;
    }
    if (!seen.insert(element->identity()).second) return true;
    met.push_back(element);
    auto is_root = element->same_as(*root);
    if (!is_root) {
      stop = PassStop{is_root.error()};
      return false;
    }
    if (!*is_root) {
      auto matched = matches_filters(*element);
      if (!matched) return false;
      if (*matched && take(element)) return false;
    }
    if (depth >= kMaxSearchDepth) return true;
    auto children = element->children();
    // A failing step ends the scan at that level only.
    if (!children) return true;
    for (const auto& child : *children) {
      if (visit(child, depth + 1)) continue;
      // What one application's tree does ends only that application's part of the search.
      if (depth == 1 && across_applications && stop) {
        stop.reset();
        continue;
      }
      return false;
    }
    return true;
  }

  // Keeps a match; true when the walk has what it needs.
  bool take(const Element& element) {
    if (limit != 1) {
      matches.push_back(element);
      return false;
    }
    auto shown = element->is_shown();
    if (shown && *shown) {
      matches.push_back(element);
      return true;
    }
    if (!hidden_match) hidden_match = element;
    return false;
  }

  // The role filter, then the text filter; none when the walk must stop.
  std::optional<bool> matches_filters(const AccessibleObject& element) {
    if (selector.role) {
      auto type = element.control_type();
      if (!type) {
        stop = PassStop{type.error()};
        return std::nullopt;
      }
      if (!is_standard_control_type(*type)) {
        stop = PassStop{};
        return std::nullopt;
      }
      if (*type != control_type_of(*selector.role)) return false;
      auto control = element.is_control_element();
      if (!control) {
        stop = PassStop{control.error()};
        return std::nullopt;
      }
      if (!*control) return false;
    }
    if (selector.name || selector.automation_id || selector.class_name) {
      return selector_filter_matches(element, selector);
    }
    return true;
  }
};

bool optional_text_matches(const platform::uia::Outcome<std::string>& property,
                           const std::string& wanted, MatchMode mode) {
  return property && !property->empty() && text_matches(*property, wanted, mode);
}

}  // namespace

bool text_matches(std::string_view element_text, std::string_view selector_text, MatchMode mode) {
  if (mode == MatchMode::Exact) return element_text == selector_text;
  return element_text.find(selector_text) != std::string_view::npos;
}

bool selector_filter_matches(const AccessibleObject& element, const ElementSelector& selector) {
  if (selector.name) {
    auto name = element.name();
    if (!text_matches(name ? *name : std::string(), *selector.name, selector.match_mode)) {
      return false;
    }
  }
  if (selector.automation_id &&
      !optional_text_matches(element.automation_id(), *selector.automation_id,
                             selector.match_mode)) {
    return false;
  }
  if (selector.class_name &&
      !optional_text_matches(element.class_name(), *selector.class_name, selector.match_mode)) {
    return false;
  }
  return true;
}

std::optional<ElementInfo> read_element_info(const AccessibleObject& element) {
  auto type = element.control_type();
  if (!type || !is_standard_control_type(*type)) return std::nullopt;
  ElementInfo info;
  if (auto role = role_of(*type)) {
    info.role = std::string(role_name(*role));
  } else {
    info.role = "unknown";
    TAVIO_WARN("rpa::platform::element", "[rpa] unmapped UIA ControlType {} — reporting as {}",
               control_type_name(*type), "unknown");
  }
  auto name = element.name();
  info.name = name ? *name : std::string();
  if (auto id = element.automation_id(); id && !id->empty()) info.automation_id = *id;
  if (auto cls = element.class_name(); cls && !cls->empty()) info.class_name = *cls;
  if (auto rect = element.bounding_rectangle()) {
    // 32-bit wrap-around, as the platform's own arithmetic.
    info.bounding_rect = {rect->left, rect->top,
                          static_cast<std::int32_t>(static_cast<std::uint32_t>(rect->right) -
                                                    static_cast<std::uint32_t>(rect->left)),
                          static_cast<std::int32_t>(static_cast<std::uint32_t>(rect->bottom) -
                                                    static_cast<std::uint32_t>(rect->top))};
  }
  auto enabled = element.is_enabled();
  info.is_enabled = enabled ? *enabled : true;
  auto focused = element.has_keyboard_focus();
  info.has_keyboard_focus = focused ? *focused : false;
  return info;
}

RpaResult<SearchPass> search_elements(const Element& root, const ElementSelector& selector,
                                      std::uint64_t limit, const PassOverdue& overdue,
                                      bool across_applications,
                                      const std::function<void()>& walk_ended) {
  Walk walk{root,         selector, limit, overdue, across_applications, {}, std::nullopt,
            std::nullopt, false,    {},    {}};
  walk.visit(root, 1);
  if (walk_ended) walk_ended();
  // What a pass came to, for telling a tree too slow to walk in time from one that holds no
  // match.
  TAVIO_DEBUG("rpa::search", "[rpa] search pass: {} objects met, {} matches{}{}", walk.met.size(),
              walk.matches.size(), walk.hidden_match ? ", a hidden one" : "",
              walk.overran ? ", ended by its time" : "");
  const auto failed = [&](const Failure& failure) {
    return std::unexpected(RpaError::platform(
        fmt::format("UIA {} failed: {}", limit == 1 ? "find_first" : "find_all", failure.message)));
  };
  SearchPass out;
  if (walk.stop) {
    if (!walk.stop->failure) return out;
    return failed(*walk.stop->failure);
  }
  if (walk.matches.empty() && !walk.hidden_match) {
    // A closed window answers its tree's steps as empty: only asking the root tells.
    if (auto present = root->confirm_present();
        !present && present.error().kind == Failure::Kind::not_available) {
      return failed(present.error());
    }
  }
  for (auto& element : walk.matches) {
    if (out.matches.size() >= limit) break;
    auto info = read_element_info(*element);
    if (!info) continue;
    out.matches.push_back({std::move(*info), std::move(element)});
  }
  if (walk.matches.empty() && walk.hidden_match) {
    if (auto info = read_element_info(**walk.hidden_match)) {
      out.hidden = ElementMatch{std::move(*info), std::move(*walk.hidden_match)};
    }
  }
  return out;
}

TreeElementFinder::TreeElementFinder(std::shared_ptr<platform::uia::AccessibilityTree> tree,
                                     std::shared_ptr<platform::uia::Clock> clock)
    : tree_(std::move(tree)), clock_(std::move(clock)) {}

RpaResult<TreeElementFinder::Root> TreeElementFinder::resolve_search_root(
    std::optional<std::uint64_t> window_handle) {
  if (!tree_) {
    return std::unexpected(
        RpaError::platform("UIAutomation init failed: no accessibility tree on this desktop"));
  }
  auto client = tree_->connect();
  if (!client) {
    return std::unexpected(
        RpaError::platform("UIAutomation init failed: " + client.error().message));
  }
  if (window_handle) {
    auto element = (*client)->element_from_window(*window_handle);
    if (!element) {
      return std::unexpected(RpaError::platform(fmt::format(
          "element_from_handle({}) failed: {}", *window_handle, element.error().message)));
    }
    return Root{std::move(*client), std::move(*element)};
  }
  auto element = (*client)->root();
  if (!element) {
    return std::unexpected(
        RpaError::platform("get_root_element failed: " + element.error().message));
  }
  return Root{std::move(*client), std::move(*element)};
}

template <typename Pass>
auto TreeElementFinder::poll(std::optional<std::uint64_t> window_handle, std::uint64_t timeout_ms,
                             std::optional<platform::uia::TimePoint> since, Pass pass)
    -> RpaResult<std::vector<ElementMatch>> {
  // The time-out runs from the caller's start: reaching the root and the queue before it are
  // the search's time too.
  const auto start = since.value_or(clock_->now());
  auto root = resolve_search_root(window_handle);
  if (!root) return std::unexpected(root.error());
  const auto deadline = start + std::chrono::milliseconds(timeout_ms);
  // The first pass may walk for a while however short the time-out, counted from when it can
  // walk; no later pass starts at the deadline or runs past it.
  auto pass_end = std::chrono::milliseconds(timeout_ms) >= kMinimumPassTime
                      ? deadline
                      : clock_->now() + kMinimumPassTime;
  const bool across_applications = !window_handle.has_value();
  // No call of a pass waits past its end: one application that does not answer holds the
  // search no longer than that, and is not asked again in it.
  const auto bound_calls = [&](platform::uia::TimePoint end) {
    root->client->bound_calls_until(std::chrono::steady_clock::now() + (end - clock_->now()));
  };
  // What the walk found is read in the pass's time that is left, and kReadingTime at least:
  // a match read short would be answered without its rectangle. The walk leaves that time
  // free before the pass's end, so that a match met at the last moment is read and answered by
  // then, not after it.
  const auto reading = [&] { bound_calls(std::max(clock_->now() + kReadingTime, pass_end)); };
  const auto walk_end = [&] { return pass_end - kReadingTime; };
  // The last pass's hidden match: answered only when nothing shown turns up in time.
  std::optional<ElementMatch> hidden;
  while (true) {
    bound_calls(walk_end());
    auto found = pass(
        root->element, [&] { return clock_->now() >= walk_end(); }, across_applications, reading);
    if (!found) return std::unexpected(found.error());
    if (!found->matches.empty()) return std::move(found->matches);
    // A pass cut short at the deadline may not have come to the hidden match an earlier one met.
    if (found->hidden) hidden = std::move(found->hidden);
    pass_end = deadline;
    const auto now = clock_->now();
    if (now >= deadline) break;
    clock_->sleep(std::min<platform::uia::Duration>(kSearchPollInterval, deadline - now));
    if (clock_->now() >= deadline) break;
  }
  std::vector<ElementMatch> out;
  if (hidden) out.push_back(std::move(*hidden));
  return out;
}

RpaResult<ElementMatch> TreeElementFinder::find_first(
    std::optional<std::uint64_t> window_handle, const ElementSelector& selector,
    std::uint64_t timeout_ms, std::optional<platform::uia::TimePoint> since) {
  auto found =
      poll(window_handle, timeout_ms, since,
           [&](const Element& root, const PassOverdue& overdue, bool across_applications,
               const std::function<void()>& walk_ended) {
             return search_elements(root, selector, 1, overdue, across_applications, walk_ended);
           });
  if (!found) return std::unexpected(found.error());
  if (found->empty()) return std::unexpected(RpaError::element_not_found(0));
  return std::move(found->front());
}

RpaResult<std::vector<ElementMatch>> TreeElementFinder::find_all(
    std::optional<std::uint64_t> window_handle, const ElementSelector& selector,
    std::uint64_t max_results, std::uint64_t timeout_ms,
    std::optional<platform::uia::TimePoint> since) {
  return poll(window_handle, timeout_ms, since,
              [&](const Element& root, const PassOverdue& overdue, bool across_applications,
                  const std::function<void()>& walk_ended) {
                return search_elements(root, selector, max_results, overdue, across_applications,
                                       walk_ended);
              });
}

}  // namespace tavio::rpa
