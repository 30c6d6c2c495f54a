#include "plugins/rpa/platform/element_actions.h"

#include <fmt/format.h>

namespace tavio::rpa {
namespace {

using platform::uia::Failure;

RpaError mapped(const Failure& failure, std::string_view step, std::uint64_t handle) {
  if (failure.kind == Failure::Kind::not_available) return RpaError::element_stale(handle);
  return RpaError::platform(fmt::format("UIA {} failed: {}", step, failure.message));
}

// Obtaining a pattern: a failed query or a "no" both fail the step.
RpaResult<> require_offered(const platform::uia::Outcome<bool>& offered, std::string_view step,
                            std::string_view pattern, std::uint64_t handle) {
  if (!offered) return std::unexpected(mapped(offered.error(), step, handle));
  if (!*offered) {
    return std::unexpected(RpaError::platform(
        fmt::format("UIA {} failed: the element does not offer the {}", step, pattern)));
  }
  return {};
}

RpaResult<> done(const platform::uia::Outcome<void>& outcome, std::string_view step,
                 std::uint64_t handle) {
  if (!outcome) return std::unexpected(mapped(outcome.error(), step, handle));
  return {};
}

}  // namespace

ElementPatterns TreeElementActions::patterns(const platform::uia::Element& element, std::uint64_t) {
  auto invoke = element->offers_invoke();
  auto value = element->offers_value();
  return {invoke && *invoke, value && *value, true};
}

RpaResult<> TreeElementActions::invoke(const platform::uia::Element& element,
                                       std::uint64_t handle) {
  constexpr std::string_view kPattern = "get_pattern(InvokePattern)";
  if (auto offered = require_offered(element->offers_invoke(), kPattern, "Invoke pattern", handle);
      !offered) {
    return offered;
  }
  return done(element->invoke(), "InvokePattern.invoke", handle);
}

RpaResult<> TreeElementActions::set_focus(const platform::uia::Element& element,
                                          std::uint64_t handle) {
  return done(element->set_focus(), "set_focus", handle);
}

RpaResult<> TreeElementActions::set_value(const platform::uia::Element& element,
                                          std::uint64_t handle, const std::string& value) {
  constexpr std::string_view kPattern = "get_pattern(ValuePattern)";
  if (auto offered = require_offered(element->offers_value(), kPattern, "Value pattern", handle);
      !offered) {
    return offered;
  }
  return done(element->set_value(value), "ValuePattern.set_value", handle);
}

RpaResult<BoundingRect> TreeElementActions::bounding_rect(const platform::uia::Element& element,
                                                          std::uint64_t handle) {
  auto rect = element->bounding_rectangle();
  if (!rect) return std::unexpected(mapped(rect.error(), "get_bounding_rectangle", handle));
  return BoundingRect{rect->left, rect->top,
                      static_cast<std::int32_t>(static_cast<std::uint32_t>(rect->right) -
                                                static_cast<std::uint32_t>(rect->left)),
                      static_cast<std::int32_t>(static_cast<std::uint32_t>(rect->bottom) -
                                                static_cast<std::uint32_t>(rect->top))};
}

RpaResult<bool> TreeElementActions::is_shown(const platform::uia::Element& element,
                                             std::uint64_t handle) {
  auto shown = element->is_shown();
  if (!shown) return std::unexpected(mapped(shown.error(), "is_shown", handle));
  return *shown;
}

RpaResult<bool> TreeElementActions::has_keyboard_focus(const platform::uia::Element& element,
                                                       std::uint64_t handle) {
  auto focused = element->has_keyboard_focus();
  if (!focused) return std::unexpected(mapped(focused.error(), "has_keyboard_focus", handle));
  return *focused;
}

RpaResult<std::string> TreeElementActions::value(const platform::uia::Element& element,
                                                 std::uint64_t handle) {
  auto text = element->value();
  if (!text) return std::unexpected(mapped(text.error(), "get_value", handle));
  return std::move(*text);
}

RpaResult<> TreeElementActions::select_whole_text(const platform::uia::Element& element,
                                                  std::uint64_t handle) {
  return done(element->select_whole_text(), "select_whole_text", handle);
}

}  // namespace tavio::rpa
