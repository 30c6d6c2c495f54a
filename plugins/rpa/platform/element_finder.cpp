#include "plugins/rpa/platform/element_finder.h"

#include <fmt/format.h>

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
  std::uint64_t limit;  // 1: stop at the first match
  std::vector<Element> matches;
  std::optional<PassStop> stop;

  // False when the walk must end (enough matches, or a stop).
  bool visit(const Element& element, int depth) {
    auto is_root = element->same_as(*root);
    if (!is_root) {
      stop = PassStop{is_root.error()};
      return false;
    }
    if (!*is_root) {
      auto matched = matches_filters(*element);
      if (!matched) return false;
      if (*matched) {
        matches.push_back(element);
        if (limit == 1) return false;
      }
    }
    if (depth >= kMaxSearchDepth) return true;
    auto child = element->first_child();
    // A failing or empty step ends the scan at that level only.
    if (!child || !*child) return true;
    std::optional<Element> next = std::move(**child);
    while (next) {
      if (!visit(*next, depth + 1)) return false;
      auto sibling = (*next)->next_sibling();
      if (!sibling || !*sibling) break;
      next = std::move(**sibling);
    }
    return true;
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

RpaResult<std::vector<ElementMatch>> search_elements(const Element& root,
                                                     const ElementSelector& selector,
                                                     std::uint64_t limit) {
  Walk walk{root, selector, limit, {}, std::nullopt};
  walk.visit(root, 1);
  if (walk.stop) {
    if (!walk.stop->failure) return std::vector<ElementMatch>();
    return std::unexpected(RpaError::platform(fmt::format(
        "UIA {} failed: {}", limit == 1 ? "find_first" : "find_all", walk.stop->failure->message)));
  }
  std::vector<ElementMatch> out;
  for (auto& element : walk.matches) {
    if (out.size() >= limit) break;
    auto info = read_element_info(*element);
    if (!info) continue;
    out.push_back({std::move(*info), std::move(element)});
  }
  return out;
}

TreeElementFinder::TreeElementFinder(std::shared_ptr<platform::uia::AccessibilityTree> tree,
                                     std::shared_ptr<platform::uia::Clock> clock)
    : tree_(std::move(tree)), clock_(std::move(clock)) {}

RpaResult<TreeElementFinder::Root> TreeElementFinder::resolve_search_root(
    std::optional<std::uint64_t> window_handle) {
  if (!tree_) {
    return std::unexpected(RpaError::platform(
        "UIAutomation init failed: no accessibility tree on this desktop"));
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
                             Pass pass) -> RpaResult<std::vector<ElementMatch>> {
  auto root = resolve_search_root(window_handle);
  if (!root) return std::unexpected(root.error());
  const auto deadline = clock_->now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    auto found = pass(root->element);
    if (!found || !found->empty()) return found;
    if (clock_->now() >= deadline) return found;
    clock_->sleep(kSearchPollInterval);
  }
}

RpaResult<ElementMatch> TreeElementFinder::find_first(std::optional<std::uint64_t> window_handle,
                                                      const ElementSelector& selector,
                                                      std::uint64_t timeout_ms) {
  auto found = poll(window_handle, timeout_ms,
                    [&](const Element& root) { return search_elements(root, selector, 1); });
  if (!found) return std::unexpected(found.error());
  if (found->empty()) return std::unexpected(RpaError::element_not_found(0));
  return std::move(found->front());
}

RpaResult<std::vector<ElementMatch>> TreeElementFinder::find_all(
    std::optional<std::uint64_t> window_handle, const ElementSelector& selector,
    std::uint64_t max_results, std::uint64_t timeout_ms) {
  return poll(window_handle, timeout_ms, [&](const Element& root) {
    return search_elements(root, selector, max_results);
  });
}

}  // namespace tavio::rpa
