#pragma once
// A window by label. Operations run on the main thread (inline when called there, else
// handed over and waited for) and fail with WINDOW_NOT_FOUND once the window is destroyed.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/error.h"
#include "shell/geometry.h"
#include "shell/popup_menu.h"
#include "shell/window_event.h"

namespace tavio::shell {

class AppCore;
class NativeWindow;

using WindowHandlerId = std::uint64_t;

class Window {
 public:
  Window(std::weak_ptr<AppCore> core, std::string label)
      : core_(std::move(core)), label_(std::move(label)) {}

  const std::string& label() const { return label_; }

  Result<double> scale_factor() const;
  Result<std::optional<Monitor>> current_monitor() const;
  Result<PhysicalPosition> inner_position() const;
  Result<PhysicalPosition> outer_position() const;
  Result<PhysicalSize> inner_size() const;
  Result<PhysicalSize> outer_size() const;
  Result<bool> is_minimized() const;
  Result<bool> is_maximized() const;
  Result<bool> is_visible() const;
  Result<bool> is_focused() const;
  Result<bool> is_decorated() const;
  Result<bool> is_resizable() const;
  Result<bool> is_always_on_top() const;
  Result<std::string> title() const;

  Result<> show() const;
  Result<> hide() const;
  Result<> set_focus() const;
  Result<> minimize() const;
  Result<> unminimize() const;
  Result<> maximize() const;
  Result<> unmaximize() const;
  Result<> center() const;
  Result<> set_size(LogicalSize size) const;
  Result<> set_size(PhysicalSize size) const;
  Result<> set_position(LogicalPosition position) const;
  Result<> set_position(PhysicalPosition position) const;
  Result<> set_min_size(std::optional<LogicalSize> size) const;
  Result<> set_max_size(std::optional<LogicalSize> size) const;
  Result<> set_always_on_top(bool on) const;
  Result<> set_resizable(bool on) const;
  Result<> set_decorations(bool on) const;
  Result<> set_skip_taskbar(bool on) const;
  Result<> set_title(const std::string& title) const;
  Result<> set_ignore_cursor_events(bool ignore) const;
  Result<> set_input_region(std::optional<LogicalRect> region) const;
  Result<> start_dragging() const;
  Result<> start_resize_dragging() const;
  // As if the user closed it: handlers see CloseRequested and may prevent it.
  Result<> close() const;
  // Closes it without asking.
  Result<> destroy() const;

  // A menu at the pointer; `on_done` runs once, on the main thread, with the choice.
  void popup_menu(PopupMenu menu, std::function<void(Result<PopupMenuChoice>)> on_done) const;

  Result<> emit(std::string_view event, nlohmann::json payload) const;

  // The web view's page address, and loading another page in it.
  Result<std::string> url() const;
  Result<> navigate(const std::string& url) const;

  // Handlers run on the main thread, in registration order, for this window's events only.
  Result<WindowHandlerId> on_window_event(std::function<void(const WindowEvent&)> handler) const;
  void remove_window_event_handler(WindowHandlerId id) const;

 private:
  template <typename T, typename F>
  Result<T> with_native(F&& f) const;

  std::weak_ptr<AppCore> core_;
  std::string label_;
};

}  // namespace tavio::shell
