#pragma once
// Scripted top-level windows. Each window's queries can be made to fail on their own; focus
// changes go to the timeline ("focus window 42").

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/uia/sim/event_log.h"
#include "platform/uia/sim/sim_clock.h"
#include "platform/uia/window_system.h"

namespace tavio::platform::uia::sim {

struct SimWindow {
  WindowHandle handle = 0;
  // Empty optionals fail their query.
  std::optional<std::uint32_t> process_id = 1000;
  std::optional<std::string> title = std::string();
  std::optional<Rect> bounds = Rect{0, 0, 800, 600};
  std::optional<bool> minimized = false;
  bool refuses_focus = false;
};

class SimWindows final : public WindowSystem {
 public:
  SimWindows(std::shared_ptr<EventLog> log, std::shared_ptr<SimClock> clock);

  Query<std::vector<WindowHandle>> list_windows() override;
  Query<std::uint32_t> process_id(WindowHandle window) override;
  Query<std::string> title(WindowHandle window) override;
  Query<std::string> application_name(std::uint32_t process_id) override;
  Query<Rect> frame_bounds(WindowHandle window) override;
  // The frame's top left: scripted windows have no frame of their own.
  Query<Point> content_origin(WindowHandle window) override;
  Query<bool> is_minimized(WindowHandle window) override;
  Query<void> focus(WindowHandle window) override;
  Query<std::optional<WindowHandle>> active_window() override;
  Elevation own_elevation() override;
  Elevation process_elevation(std::uint32_t process_id) override;
  std::string_view name() const override { return "sim"; }

  // Windows are listed in the order they were added (topmost first).
  void add(SimWindow window);
  void remove(WindowHandle handle);
  void set_application_name(std::uint32_t process_id, std::optional<std::string> name);
  void set_elevation(std::uint32_t process_id, Elevation elevation);
  void set_own_elevation(Elevation elevation);
  // The next listing fails with `message`.
  void fail_listing(std::string message);
  std::optional<WindowHandle> focused() const;

 private:
  template <typename T>
  Query<T> read(WindowHandle window, std::optional<T> SimWindow::*field, std::string_view what);

  std::shared_ptr<EventLog> log_;
  std::shared_ptr<SimClock> clock_;
  mutable std::mutex mutex_;
  std::vector<SimWindow> windows_;
  std::map<std::uint32_t, std::optional<std::string>> app_names_;
  std::map<std::uint32_t, Elevation> elevations_;
  Elevation own_elevation_ = Elevation::not_elevated;
  std::optional<std::string> listing_fault_;
  std::optional<WindowHandle> focused_;
};

}  // namespace tavio::platform::uia::sim
