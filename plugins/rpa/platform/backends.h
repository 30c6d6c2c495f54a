#pragma once
// The five platform objects through which the automation commands reach the desktop:
// synthetic input, screen and windows, element search, element actions and window capability.
// A command's blocking body builds the objects it needs after its session check, uses them on
// its own thread and drops them when it ends (a batch keeps one input and one screen object
// for its whole run). They hold no state between calls; only element references that a
// search returns outlive a call, owned by the caller.
//
// Operations are declared in their fixed slot order.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uia/accessibility.h"
#include "platform/uia/clock.h"
#include "plugins/rpa/error.h"
#include "plugins/rpa/session/handle_store.h"
#include "plugins/rpa/types/records.h"
#include "plugins/rpa/types/selector.h"

namespace tavio::rpa {

template <typename T = void>
using RpaResult = std::expected<T, RpaError>;

class InputBackend {
 public:
  virtual ~InputBackend() = default;
  virtual RpaResult<> click(std::int32_t x, std::int32_t y, MouseButton button, std::uint32_t count,
                            const std::optional<std::string>& modifier) = 0;
  virtual RpaResult<> move_mouse(std::int32_t x, std::int32_t y) = 0;
  virtual RpaResult<> drag(std::int32_t start_x, std::int32_t start_y, std::int32_t end_x,
                           std::int32_t end_y, MouseButton button) = 0;
  virtual RpaResult<> type_text(const std::string& text) = 0;
  virtual RpaResult<> press_key(const std::string& chord) = 0;
  virtual RpaResult<> hold_key(const std::string& key, std::uint64_t duration_ms) = 0;
  virtual RpaResult<> scroll(ScrollDirection direction, std::int32_t amount,
                             std::optional<std::int32_t> x, std::optional<std::int32_t> y,
                             const std::optional<std::string>& modifier) = 0;
  virtual RpaResult<> mouse_button(MouseButton button, const std::string& state) = 0;
  virtual RpaResult<CursorPosition> cursor_position() = 0;
  // The characters of `text` that no key of the keyboard's layout types (see
  // platform::uia::InputDriver::outside_layout); sends nothing.
  virtual RpaResult<std::u32string> outside_layout(const std::string& text) = 0;
};

class ScreenBackend {
 public:
  virtual ~ScreenBackend() = default;
  virtual RpaResult<SystemInfo> screen_info() = 0;
  virtual RpaResult<ScreenshotResult> screenshot() = 0;
  virtual RpaResult<ScreenshotResult> zoom(const ZoomRegion& region) = 0;
  virtual RpaResult<std::vector<WindowInfo>> list_windows() = 0;
  virtual RpaResult<> focus_window(std::uint64_t window_handle) = 0;
};

class ElementFinder {
 public:
  virtual ~ElementFinder() = default;
  // The time-out runs from `since`, the caller's start (now when not given).
  virtual RpaResult<ElementMatch> find_first(
      std::optional<std::uint64_t> window_handle, const ElementSelector& selector,
      std::uint64_t timeout_ms, std::optional<platform::uia::TimePoint> since = std::nullopt) = 0;
  virtual RpaResult<std::vector<ElementMatch>> find_all(
      std::optional<std::uint64_t> window_handle, const ElementSelector& selector,
      std::uint64_t max_results, std::uint64_t timeout_ms,
      std::optional<platform::uia::TimePoint> since = std::nullopt) = 0;
};

// `handle` only names the element in an ElementStale error.
class ElementActions {
 public:
  virtual ~ElementActions() = default;
  virtual ElementPatterns patterns(const platform::uia::Element& element, std::uint64_t handle) = 0;
  virtual RpaResult<> invoke(const platform::uia::Element& element, std::uint64_t handle) = 0;
  virtual RpaResult<> set_focus(const platform::uia::Element& element, std::uint64_t handle) = 0;
  virtual RpaResult<> set_value(const platform::uia::Element& element, std::uint64_t handle,
                                const std::string& value) = 0;
  virtual RpaResult<BoundingRect> bounding_rect(const platform::uia::Element& element,
                                                std::uint64_t handle) = 0;
  // Whether the user can see the element now (see AccessibleObject::is_shown).
  virtual RpaResult<bool> is_shown(const platform::uia::Element& element, std::uint64_t handle) = 0;
  virtual RpaResult<bool> has_keyboard_focus(const platform::uia::Element& element,
                                             std::uint64_t handle) = 0;
  // The text the element holds now, to confirm a change.
  virtual RpaResult<std::string> value(const platform::uia::Element& element,
                                       std::uint64_t handle) = 0;
  // Makes the element's whole text its selection without keys; a failure where it cannot.
  virtual RpaResult<> select_whole_text(const platform::uia::Element& element,
                                        std::uint64_t handle) {
    (void)element;
    (void)handle;
    return std::unexpected(RpaError::platform("no text selection"));
  }
  // The process of the element's application; a failure where it cannot be told.
  virtual RpaResult<std::uint32_t> process_id(const platform::uia::Element& element,
                                              std::uint64_t handle) {
    (void)element;
    (void)handle;
    return std::unexpected(RpaError::platform("no process id"));
  }
  // Whether an empty read of the element's text proves nothing (see
  // AccessibleObject::hides_its_text).
  virtual bool hides_its_text(const platform::uia::Element& element) {
    (void)element;
    return false;
  }
  // Whether the text the element holds is not its value (see AccessibleObject::rejects_its_text).
  virtual bool rejects_its_text(const platform::uia::Element& element) {
    (void)element;
    return false;
  }
  // Whether the element is a spreadsheet's cell (see AccessibleObject::is_spreadsheet_cell).
  virtual bool is_spreadsheet_cell(const platform::uia::Element& element) {
    (void)element;
    return false;
  }
  // Whether a call of this object was not answered by its application in time (it may still do
  // what it was asked once it goes on).
  virtual bool saw_no_answer() const { return false; }
};

class CapabilityChecker {
 public:
  virtual ~CapabilityChecker() = default;
  virtual RpaResult<WindowCapability> check_window(std::uint64_t window_handle) = 0;
};

}  // namespace tavio::rpa
