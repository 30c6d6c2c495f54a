#pragma once
// The ElementActions over the platform's accessibility tree: which actions an element offers,
// invoking it, giving it focus, setting its value, reading its rectangle. A step that fails
// because the element has gone is ElementStale with the element's handle; any other failure
// is "UIA <step> failed: <text>".

#include "plugins/rpa/platform/backends.h"

namespace tavio::rpa {

class TreeElementActions final : public ElementActions {
 public:
  ElementPatterns patterns(const platform::uia::Element& element, std::uint64_t handle) override;
  RpaResult<> invoke(const platform::uia::Element& element, std::uint64_t handle) override;
  RpaResult<> set_focus(const platform::uia::Element& element, std::uint64_t handle) override;
  RpaResult<> set_value(const platform::uia::Element& element, std::uint64_t handle,
                        const std::string& value) override;
  RpaResult<BoundingRect> bounding_rect(const platform::uia::Element& element,
                                        std::uint64_t handle) override;
  RpaResult<bool> is_shown(const platform::uia::Element& element, std::uint64_t handle) override;
  RpaResult<bool> has_keyboard_focus(const platform::uia::Element& element,
                                     std::uint64_t handle) override;
  RpaResult<std::string> value(const platform::uia::Element& element,
                               std::uint64_t handle) override;
  RpaResult<> select_whole_text(const platform::uia::Element& element,
                                std::uint64_t handle) override;
};

}  // namespace tavio::rpa
