#include "plugins/rpa/platform/element_actions.h"

#include <fmt/format.h>

namespace tavio::rpa {
namespace {

using platform::uia::Failure;

RpaError mapped(const Failure& failure, std::string_view step, std::uint64_t handle) {
  if (failure.kind == Failure::Kind::not_available) return RpaError::element_stale(handle);
  const auto text = fmt::format("UIA {} failed: {}", step, failure.message);
  // Not a refusal: a hung application may still do what it was asked once it goes on.
  if (failure.kind == Failure::Kind::no_answer) return RpaError::timeout(text);
  return RpaError::platform(text);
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

RpaResult<> TreeElementActions::noted(RpaResult<> result) {
  if (!result && result.error().kind() == RpaError::Kind::timeout) unanswered_ = true;
  return result;
}

RpaError TreeElementActions::failed(const Failure& failure, std::string_view step,
                                    std::uint64_t handle) {
  if (failure.kind == Failure::Kind::no_answer) unanswered_ = true;
  return mapped(failure, step, handle);
}

ElementPatterns TreeElementActions::patterns(const platform::uia::Element& element, std::uint64_t) {
  auto invoke = element->offers_invoke();
  auto value = element->offers_value();
  for (const auto* query : {&invoke, &value}) {
    if (!*query && query->error().kind == Failure::Kind::no_answer) unanswered_ = true;
  }
  return {invoke && *invoke, value && *value, true};
}

RpaResult<> TreeElementActions::invoke(const platform::uia::Element& element,
                                       std::uint64_t handle) {
  constexpr std::string_view kPattern = "get_pattern(InvokePattern)";
  if (auto offered = require_offered(element->offers_invoke(), kPattern, "Invoke pattern", handle);
      !offered) {
    return noted(std::move(offered));
  }
  return noted(done(element->invoke(), "InvokePattern.invoke", handle));
}

RpaResult<> TreeElementActions::set_focus(const platform::uia::Element& element,
                                          std::uint64_t handle) {
  return noted(done(element->set_focus(), "set_focus", handle));
}

RpaResult<> TreeElementActions::set_value(const platform::uia::Element& element,
                                          std::uint64_t handle, const std::string& value) {
  constexpr std::string_view kPattern = "get_pattern(ValuePattern)";
  if (auto offered = require_offered(element->offers_value(), kPattern, "Value pattern", handle);
      !offered) {
    return noted(std::move(offered));
  }
  return noted(done(element->set_value(value), "ValuePattern.set_value", handle));
}

RpaResult<BoundingRect> TreeElementActions::bounding_rect(const platform::uia::Element& element,
                                                          std::uint64_t handle) {
  auto rect = element->bounding_rectangle();
  if (!rect) {
    return std::unexpected(failed(rect.error(), "get_bounding_rectangle", handle));
  }
  return BoundingRect{rect->left, rect->top,
                      static_cast<std::int32_t>(static_cast<std::uint32_t>(rect->right) -
                                                static_cast<std::uint32_t>(rect->left)),
                      static_cast<std::int32_t>(static_cast<std::uint32_t>(rect->bottom) -
                                                static_cast<std::uint32_t>(rect->top))};
}

RpaResult<bool> TreeElementActions::is_shown(const platform::uia::Element& element,
                                             std::uint64_t handle) {
  auto shown = element->is_shown();
  if (!shown) return std::unexpected(failed(shown.error(), "is_shown", handle));
  return *shown;
}

RpaResult<bool> TreeElementActions::has_keyboard_focus(const platform::uia::Element& element,
                                                       std::uint64_t handle) {
  auto focused = element->has_keyboard_focus();
  if (!focused) {
    return std::unexpected(failed(focused.error(), "has_keyboard_focus", handle));
  }
  return *focused;
}

RpaResult<std::string> TreeElementActions::value(const platform::uia::Element& element,
                                                 std::uint64_t handle) {
  auto text = element->value();
  if (!text) {
    return std::unexpected(failed(text.error(), "get_value", handle));
  }
  return std::move(*text);
}

RpaResult<> TreeElementActions::select_whole_text(const platform::uia::Element& element,
                                                  std::uint64_t handle) {
  return noted(done(element->select_whole_text(), "select_whole_text", handle));
}

RpaResult<std::uint32_t> TreeElementActions::process_id(const platform::uia::Element& element,
                                                        std::uint64_t handle) {
  auto pid = element->process_id();
  if (!pid) {
    return std::unexpected(failed(pid.error(), "get_process_id", handle));
  }
  return *pid;
}

bool TreeElementActions::hides_its_text(const platform::uia::Element& element) {
  auto hides = element->hides_its_text();
  return hides && *hides;
}

bool TreeElementActions::rejects_its_text(const platform::uia::Element& element) {
  auto rejects = element->rejects_its_text();
  return rejects && *rejects;
}

bool TreeElementActions::is_spreadsheet_cell(const platform::uia::Element& element) {
  auto cell = element->is_spreadsheet_cell();
  return cell && *cell;
}

}  // namespace tavio::rpa
