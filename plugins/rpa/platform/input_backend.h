#pragma once
// The InputBackend over the platform's synthetic-input device: names are checked before a
// driver opens, each operation opens its own driver, clicks and drags settle 50 ms between
// steps, and a modifier pressed for a click or scroll is released by the same operation even
// when a click or the wheel failed.

#include <chrono>
#include <memory>

#include "platform/uia/clock.h"
#include "platform/uia/input_driver.h"
#include "plugins/rpa/platform/backends.h"
#include "plugins/rpa/session/held_inputs.h"

namespace tavio::rpa {

inline constexpr std::chrono::milliseconds kSettlePause{50};

class DeviceInputBackend final : public InputBackend {
 public:
  // `held` learns of buttons left down and keys being held (may be null).
  DeviceInputBackend(std::shared_ptr<platform::uia::InputDevice> device,
                     std::shared_ptr<platform::uia::Clock> clock,
                     std::shared_ptr<HeldInputs> held);

  RpaResult<> click(std::int32_t x, std::int32_t y, MouseButton button, std::uint32_t count,
                    const std::optional<std::string>& modifier) override;
  RpaResult<> move_mouse(std::int32_t x, std::int32_t y) override;
  RpaResult<> drag(std::int32_t start_x, std::int32_t start_y, std::int32_t end_x,
                   std::int32_t end_y, MouseButton button) override;
  RpaResult<> type_text(const std::string& text) override;
  RpaResult<> press_key(const std::string& chord) override;
  RpaResult<> hold_key(const std::string& key, std::uint64_t duration_ms) override;
  RpaResult<> scroll(ScrollDirection direction, std::int32_t amount,
                     std::optional<std::int32_t> x, std::optional<std::int32_t> y,
                     const std::optional<std::string>& modifier) override;
  RpaResult<> mouse_button(MouseButton button, const std::string& state) override;
  RpaResult<CursorPosition> cursor_position() override;
  RpaResult<std::u32string> outside_layout(const std::string& text) override;

 private:
  using Driver = std::unique_ptr<platform::uia::InputDriver>;
  RpaResult<Driver> open(platform::uia::DriverSettings settings = {});
  RpaError mapped(const std::string& text) const;
  RpaResult<> step(const platform::uia::InputDriver::Step& result) const;
  // Presses through a driver that leaves it down when closed.
  RpaResult<> modifier_down(const platform::uia::Key& key);
  RpaResult<> modifier_up(const platform::uia::Key& key);
  void pause(std::chrono::milliseconds duration) { clock_->sleep(duration); }

  std::shared_ptr<platform::uia::InputDevice> device_;
  std::shared_ptr<platform::uia::Clock> clock_;
  std::shared_ptr<HeldInputs> held_;
};

}  // namespace tavio::rpa
