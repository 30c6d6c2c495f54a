#pragma once
// The overlay's shared flags and its stashed window geometry, registered at plugin set-up.
// Flags are read and written from any thread; the geometry has its own lock.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace tavio::rpa {

// Physical pixels: the outer position and the inner size of the overlay window.
struct OverlayGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct OverlayState {
  std::atomic<bool> enabled{false};
  std::atomic<bool> show_pending{false};
  std::atomic<bool> agent_mode{false};
  std::mutex geometry_mutex;
  std::optional<OverlayGeometry> geometry;
};

}  // namespace tavio::rpa
