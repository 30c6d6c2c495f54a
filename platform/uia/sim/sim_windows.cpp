/*
 * Answers window queries from a list that a test scripts, so no display is needed. The setters and
 * queries share one mutex, and queries for a single field go through read(), which turns an
 * unknown handle or an empty field into an error. A focus that succeeds is remembered in focused_,
 * which focused() and active_window() report, and is written to the event log with the clock's
 * elapsed time.
 */
#include "platform/uia/sim/sim_windows.h"

#include <utility>
#include <algorithm>

#include <fmt/format.h>

namespace tavio::platform::uia::sim {

SimWindows::SimWindows(std::shared_ptr<EventLog> log, std::shared_ptr<SimClock> clock)
    : log_(std::move(log)), clock_(std::move(clock)) {}

Query<std::vector<WindowHandle>> SimWindows::list_windows() {
  std::lock_guard lock(mutex_);
  // The exchange clears the fault while taking it, so one message fails one listing and needs no
  // reset.
  if (listing_fault_) return std::unexpected(*std::exchange(listing_fault_, std::nullopt));
  std::vector<WindowHandle> out;
  for (const auto& w : windows_) out.push_back(w.handle);
  return out;
}

template <typename T>
Query<T> SimWindows::read(WindowHandle window, std::optional<T> SimWindow::*field,
                          std::string_view what) {
  // The member pointer picks the field, so one lookup serves values of different types. If a
  // handle was added twice, the first entry answers. The value is copied out while the lock is
  // held.
  std::lock_guard lock(mutex_);
  auto it = std::ranges::find(windows_, window, &SimWindow::handle);
  if (it == windows_.end()) return std::unexpected(fmt::format("no window {}", window));
  const auto& value = (*it).*field;
  if (!value) return std::unexpected(fmt::format("{} of window {} cannot be read", what, window));
  return *value;
}

Query<std::uint32_t> SimWindows::process_id(WindowHandle window) {
  return read(window, &SimWindow::process_id, "process id");
}

Query<std::string> SimWindows::title(WindowHandle window) {
  return read(window, &SimWindow::title, "title");
}

Query<std::string> SimWindows::application_name(std::uint32_t process_id) {
  std::lock_guard lock(mutex_);
  auto it = app_names_.find(process_id);
  // A process that was never named and one whose name was set to an empty optional fail alike.
  if (it == app_names_.end() || !it->second) {
    return std::unexpected(fmt::format("process {} cannot be opened", process_id));
  }
  return *it->second;
}

Query<Rect> SimWindows::frame_bounds(WindowHandle window) {
  return read(window, &SimWindow::bounds, "frame bounds");
}

Query<Point> SimWindows::content_origin(WindowHandle window) {
  // frame_bounds() takes the mutex itself and std::mutex is not recursive, so the lock must not be
  // held here.
  auto bounds = frame_bounds(window);
  if (!bounds) return std::unexpected(bounds.error());
  return Point{bounds->left, bounds->top};
}

Query<bool> SimWindows::is_minimized(WindowHandle window) {
  return read(window, &SimWindow::minimized, "minimised state");
}

Query<void> SimWindows::focus(WindowHandle window) {
  {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find(windows_, window, &SimWindow::handle);
    if (it == windows_.end() || it->refuses_focus) {
      return std::unexpected(fmt::format("window {} cannot be brought to the front", window));
    }
    focused_ = window;
  }
  // The block above has released the mutex, so the log and the clock are not called under it. A
  // refused focus has already returned, with no log entry and focused_ unchanged.
  log_->add(clock_->elapsed(), fmt::format("focus window {}", window));
  return {};
}

Elevation SimWindows::own_elevation() {
  std::lock_guard lock(mutex_);
  return own_elevation_;
}

Elevation SimWindows::process_elevation(std::uint32_t process_id) {
  std::lock_guard lock(mutex_);
  auto it = elevations_.find(process_id);
  return it == elevations_.end() ? Elevation::not_elevated : it->second;
}

void SimWindows::add(SimWindow window) {
  std::lock_guard lock(mutex_);
  windows_.push_back(std::move(window));
}

void SimWindows::remove(WindowHandle handle) {
  std::lock_guard lock(mutex_);
  std::erase_if(windows_, [&](const SimWindow& w) { return w.handle == handle; });
}

void SimWindows::set_application_name(std::uint32_t process_id, std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  app_names_[process_id] = std::move(name);
}

void SimWindows::set_elevation(std::uint32_t process_id, Elevation elevation) {
  std::lock_guard lock(mutex_);
  elevations_[process_id] = elevation;
}

void SimWindows::set_own_elevation(Elevation elevation) {
  std::lock_guard lock(mutex_);
  own_elevation_ = elevation;
}

void SimWindows::fail_listing(std::string message) {
  std::lock_guard lock(mutex_);
  listing_fault_ = std::move(message);
}

std::optional<WindowHandle> SimWindows::focused() const {
  std::lock_guard lock(mutex_);
  return focused_;
}

Query<std::optional<WindowHandle>> SimWindows::active_window() {
  std::lock_guard lock(mutex_);
  return focused_;
}

}  // namespace tavio::platform::uia::sim
