/*
 * Serves monitors from a list of specs a test sets; each answers its queries from its spec and
 * paints a computed pattern for a capture. monitors() turns the current specs into Monitor
 * objects, which share the State block with the screen, and through it their capture count gets
 * back to captures().
 */
#include "platform/uia/sim/sim_screen.h"

#include <utility>
#include <array>

namespace tavio::platform::uia::sim {

// Starts with one default monitor, so a screen can be listed before set_monitors() is called. Held
// by shared_ptr, it outlives the screen while a monitor remains.
struct SimScreen::State {
  std::mutex mutex;
  std::vector<SimMonitorSpec> monitors{SimMonitorSpec{}};
  std::optional<std::string> listing_fault;
  int captures = 0;
};

namespace {

template <typename T>
std::expected<T, std::string> answer(const std::optional<T>& value, std::string_view what) {
  if (!value) return std::unexpected(std::string(what) + " query failed");
  return *value;
}

// Works on its own copy of the spec: a later set_monitors() does not change a monitor already
// handed out.
class SimMonitor final : public Monitor {
 public:
  SimMonitor(std::shared_ptr<SimScreen::State> state, SimMonitorSpec spec)
      : state_(std::move(state)), spec_(std::move(spec)) {}

  std::expected<bool, std::string> is_primary() const override {
    return answer(spec_.primary, "is-primary");
  }
  std::expected<float, std::string> scale_factor() const override {
    return answer(spec_.scale_factor, "scale factor");
  }
  std::expected<std::uint32_t, std::string> width() const override {
    return answer(spec_.width, "width");
  }
  std::expected<std::uint32_t, std::string> height() const override {
    return answer(spec_.height, "height");
  }

  std::expected<RgbaImage, std::string> capture() const override {
    {
      // The attempt is counted before the fault is looked at, so a failed capture counts too.
      // Unlike the listing fault, a capture fault is not used up.
      std::lock_guard lock(state_->mutex);
      ++state_->captures;
    }
    if (spec_.capture_fault) return std::unexpected(*spec_.capture_fault);
    RgbaImage image;
    if (spec_.capture_size) {
      image.width = spec_.capture_size->first;
      image.height = spec_.capture_size->second;
    } else {
      // An unreadable width or height counts as 0 and gives an empty image, not an error.
      image.width = spec_.width.value_or(0);
      image.height = spec_.height.value_or(0);
    }
    // Widened to size_t first, so the product is not formed in 32 bits.
    image.pixels.resize(std::size_t{image.width} * image.height * 4);
    for (std::uint32_t y = 0; y < image.height; ++y) {
      for (std::uint32_t x = 0; x < image.width; ++x) {
        auto pixel = sim_pixel(x, y);
        std::copy(pixel.begin(), pixel.end(),
                  image.pixels.begin() + (std::size_t{y} * image.width + x) * 4);
      }
    }
    return image;
  }

 private:
  std::shared_ptr<SimScreen::State> state_;
  SimMonitorSpec spec_;
};

}  // namespace

// The casts keep the low 8 bits, so the pattern repeats every 256 pixels: (300, 2) gives 44, 2,
// 46, 255.
std::array<std::uint8_t, 4> sim_pixel(std::uint32_t x, std::uint32_t y) {
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
          static_cast<std::uint8_t>(x + y), 255};
}

SimScreen::SimScreen() : state_(std::make_shared<State>()) {}

std::expected<std::vector<std::shared_ptr<Monitor>>, std::string> SimScreen::monitors() {
  std::lock_guard lock(state_->mutex);
  if (state_->listing_fault) {
    return std::unexpected(*std::exchange(state_->listing_fault, std::nullopt));
  }
  std::vector<std::shared_ptr<Monitor>> out;
  for (const auto& spec : state_->monitors) out.push_back(std::make_shared<SimMonitor>(state_, spec));
  return out;
}

void SimScreen::set_monitors(std::vector<SimMonitorSpec> monitors) {
  std::lock_guard lock(state_->mutex);
  state_->monitors = std::move(monitors);
}

void SimScreen::fail_listing(std::string message) {
  std::lock_guard lock(state_->mutex);
  state_->listing_fault = std::move(message);
}

int SimScreen::captures() const {
  std::lock_guard lock(state_->mutex);
  return state_->captures;
}

}  // namespace tavio::platform::uia::sim
