#pragma once
// The ElementActions over the platform's accessibility tree: which actions an element offers,
// invoking it, giving it focus, setting its value, reading its rectangle. A step that fails
// because the element has gone is ElementStale with the element's handle; any other failure
// is "UIA <step> failed: <text>".

#include <string_view>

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
  RpaResult<std::uint32_t> process_id(const platform::uia::Element& element,
                                      std::uint64_t handle) override;
  bool hides_its_text(const platform::uia::Element& element) override;
  bool rejects_its_text(const platform::uia::Element& element) override;
  bool is_spreadsheet_cell(const platform::uia::Element& element) override;
  bool saw_no_answer() const override { return unanswered_; }

 private:
  // The result or error, noting a call its application did not answer.
  RpaResult<> noted(RpaResult<> result);
  RpaError failed(const platform::uia::Failure& failure, std::string_view step,
                  std::uint64_t handle);

  bool unanswered_ = false;
};

}  // namespace tavio::rpa
