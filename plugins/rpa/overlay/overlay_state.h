#pragma once
// The overlay's shared flags, its stashed window geometry and the window that had the
// foreground before it was shown; registered at plugin set-up. Flags are read and written from
// any thread; the geometry and the foreground window each have their own lock, held only for a
// copy.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace tavio::rpa {

// Physical pixels: the outer position and the inner size of the overlay window.
struct OverlayGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const OverlayGeometry&, const OverlayGeometry&) = default;
};

struct OverlayState {
  std::atomic<bool> enabled{false};
  std::atomic<bool> show_pending{false};
  std::atomic<bool> agent_mode{false};
  std::mutex geometry_mutex;
  std::optional<OverlayGeometry> geometry;
  std::mutex foreground_mutex;
  std::optional<std::uint64_t> foreground;

  // Exactly one caller consumes a pending show.
  bool take_show_pending() { return show_pending.exchange(false); }
  // The first stash wins until it is taken.
  void stash_geometry(OverlayGeometry stashed) {
    std::lock_guard lock(geometry_mutex);
    if (!geometry) geometry = stashed;
  }
  std::optional<OverlayGeometry> take_geometry() {
    std::lock_guard lock(geometry_mutex);
    return std::exchange(geometry, std::nullopt);
  }
  void save_foreground(std::optional<std::uint64_t> window) {
    std::lock_guard lock(foreground_mutex);
    foreground = window;
  }
  std::optional<std::uint64_t> take_foreground() {
    std::lock_guard lock(foreground_mutex);
    return std::exchange(foreground, std::nullopt);
  }
};

}  // namespace tavio::rpa
