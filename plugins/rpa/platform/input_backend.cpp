/*
 * Turns each automation command into key, pointer, button and wheel steps on a synthetic-input
 * device. A public call opens a driver, sends its steps through it and passes each result through
 * `step`, which turns a driver error into an `RpaError` bearing the device's name. Failures come
 * back as values, so the order of the early returns decides what has already been sent and what
 * still gets released. Inputs that must stay down beyond one driver go through drivers opened with
 * `release_keys_on_close` off, and `held_`, when present, keeps the record of them.
 */
#include "plugins/rpa/platform/input_backend.h"

#include <fmt/format.h>

#include "plugins/rpa/platform/key_names.h"

namespace tavio::rpa {

using platform::uia::Key;
using platform::uia::Press;
using platform::uia::WheelAxis;

namespace {

// None when no modifier was named.
RpaResult<std::optional<Key>> parse_optional_modifier(const std::optional<std::string>& name) {
  // An absent name succeeds with an empty optional, so callers test twice: the result for a bad
  // name, then the optional inside it for whether there is a modifier at all.
  if (!name) return std::optional<Key>();
  auto parsed = parse_modifier(*name);
  if (!parsed) return std::unexpected(parsed.error());
  return std::optional<Key>(*parsed);
}

}  // namespace

DeviceInputBackend::DeviceInputBackend(std::shared_ptr<platform::uia::InputDevice> device,
                                       std::shared_ptr<platform::uia::Clock> clock,
                                       std::shared_ptr<HeldInputs> held)
    : device_(std::move(device)), clock_(std::move(clock)), held_(std::move(held)) {}

// Failure to open is worded differently from a failed step ("X::open failed: ..." against "X
// error: ..."), so the two can be told apart in the message.
RpaResult<DeviceInputBackend::Driver> DeviceInputBackend::open(
    platform::uia::DriverSettings settings) {
  auto driver = device_->open(settings);
  if (!driver) {
    return std::unexpected(
        RpaError::platform(fmt::format("{}::open failed: {}", device_->name(), driver.error())));
  }
  // The driver is a `unique_ptr`, so it has to be moved out of the result; the caller then owns it
  // and closes it by letting it go out of scope.
  return std::move(*driver);
}

RpaError DeviceInputBackend::mapped(const std::string& text) const {
  return RpaError::platform(fmt::format("{} error: {}", device_->name(), text));
}

RpaResult<> DeviceInputBackend::step(const platform::uia::InputDriver::Step& result) const {
  if (!result) return std::unexpected(mapped(result.error()));
  return {};
}

RpaResult<> DeviceInputBackend::modifier_down(const Key& key) {
  // This driver closes on return, so with the default settings the key could not be counted on to
  // stay down for the clicks or wheel turn that follow on the caller's driver.
  auto driver = open({.release_keys_on_close = false});
  if (!driver) return std::unexpected(driver.error());
  return step((*driver)->key(key, Press::down));
}

RpaResult<> DeviceInputBackend::modifier_up(const Key& key) {
  auto driver = open();
  if (!driver) return std::unexpected(driver.error());
  return step((*driver)->key(key, Press::up));
}

// The pointer moves and settles before the modifier goes down, so a failed move returns with
// nothing pressed. A count of 2 sends move, 50 ms, click, 50 ms, click, 50 ms. A count of 0 still
// moves the pointer and presses and releases the modifier, if one is named.
RpaResult<> DeviceInputBackend::click(std::int32_t x, std::int32_t y, MouseButton button,
                                      std::uint32_t count,
                                      const std::optional<std::string>& modifier) {
  auto held_modifier = parse_optional_modifier(modifier);
  if (!held_modifier) return std::unexpected(held_modifier.error());
  auto driver = open();
  if (!driver) return std::unexpected(driver.error());
  if (auto moved = step((*driver)->move_to({x, y})); !moved) return moved;
  pause(kSettlePause);
  // Kept as a lambda so that a failed click returns from here and not from `click`, which leaves
  // the modifier release below still to run.
  auto clicks = [&]() -> RpaResult<> {
    for (std::uint32_t i = 0; i < count; ++i) {
      if (auto clicked = step((*driver)->button(button, Press::click)); !clicked) return clicked;
      pause(kSettlePause);
    }
    return {};
  };
  if (!*held_modifier) return clicks();
  if (auto down = modifier_down(**held_modifier); !down) return down;
  auto clicked = clicks();
  auto up = modifier_up(**held_modifier);
  // When both the clicks and the release fail, the click error is reported, as the earlier cause.
  if (!clicked) return clicked;
  return up;
}

RpaResult<> DeviceInputBackend::move_mouse(std::int32_t x, std::int32_t y) {
  auto driver = open();
  if (!driver) return std::unexpected(driver.error());
  return step((*driver)->move_to({x, y}));
}

RpaResult<> DeviceInputBackend::drag(std::int32_t start_x, std::int32_t start_y,
                                     std::int32_t end_x, std::int32_t end_y, MouseButton button) {
  auto driver = open();
  if (!driver) return std::unexpected(driver.error());
  if (auto moved = step((*driver)->move_to({start_x, start_y})); !moved) return moved;
  pause(kSettlePause);
  if (auto down = step((*driver)->button(button, Press::down)); !down) return down;
  pause(kSettlePause);
  // The result is kept, not returned at once, because the button is down by now and has to be let
  // go even if this move fails.
  auto moved = step((*driver)->move_to({end_x, end_y}));
  pause(kSettlePause);
  auto up = step((*driver)->button(button, Press::up));
  // Here the release error wins over the move error, the reverse of `click`.
  if (!up) return up;
  return moved;
}

RpaResult<> DeviceInputBackend::type_text(const std::string& text) {
  auto driver = open();
  if (!driver) return std::unexpected(driver.error());
  return step((*driver)->text(text));
}

RpaResult<> DeviceInputBackend::press_key(const std::string& chord) {
  auto keys = parse_chord(chord);
  if (!keys) return std::unexpected(keys.error());
  auto driver = open();
  if (!driver) return std::unexpected(driver.error());
  std::vector<Key> modifiers;
  std::vector<Key> others;
  // Splitting the keys lets modifiers go down first wherever they stand in the chord: "t+ctrl"
  // acts as "ctrl+t". Within each group the chord's order is kept.
  for (const auto& key : *keys) (platform::uia::is_modifier(key) ? modifiers : others).push_back(key);
  // A failed step leaves the rest unsent; closing the driver releases the modifiers it holds.
  for (const auto& key : modifiers) {
    if (auto down = step((*driver)->key(key, Press::down)); !down) return down;
  }
  for (const auto& key : others) {
    if (auto clicked = step((*driver)->key(key, Press::click)); !clicked) return clicked;
  }
  // Modifiers come up in reverse: "ctrl+shift+t" sends ctrl down, shift down, t, shift up, ctrl
  // up.
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
    if (auto up = step((*driver)->key(*it, Press::up)); !up) return up;
  }
  return {};
}

RpaResult<> DeviceInputBackend::hold_key(const std::string& name, std::uint64_t duration_ms) {
  auto key = parse_key_name(name);
  if (!key) return std::unexpected(key.error());
  {
    // The block closes this driver before the wait, so none is kept open for the whole hold; the
    // setting is what leaves the key down after the close.
    auto driver = open({.release_keys_on_close = false});
    if (!driver) return std::unexpected(driver.error());
    if (auto down = step((*driver)->key(*key, Press::down)); !down) return down;
  }
  // Recorded only after the press succeeded. If the second driver below cannot be opened, the
  // function returns before `released`, so the record is not cleared.
  if (held_) held_->pressed(*key);
  pause(std::chrono::milliseconds(duration_ms));
  auto driver = open();
  if (!driver) return std::unexpected(driver.error());
  auto up = step((*driver)->key(*key, Press::up));
  if (held_) held_->released(*key);
  return up;
}

RpaResult<> DeviceInputBackend::scroll(ScrollDirection direction, std::int32_t amount,
                                       std::optional<std::int32_t> x,
                                       std::optional<std::int32_t> y,
                                       const std::optional<std::string>& modifier) {
  auto held_modifier = parse_optional_modifier(modifier);
  if (!held_modifier) return std::unexpected(held_modifier.error());
  const bool vertical = direction == ScrollDirection::up || direction == ScrollDirection::down;
  const bool negative = direction == ScrollDirection::up || direction == ScrollDirection::left;
  // Up and left are negative lengths: up by 3 turns the vertical wheel by -3, right by 3 turns the
  // horizontal one by 3. A negative amount reverses the direction.
  const std::int32_t length = negative ? -amount : amount;
  auto driver = open();
  if (!driver) return std::unexpected(driver.error());
  // The pointer moves only when both coordinates are given; one alone is ignored and the wheel
  // turns where the pointer already is.
  if (x && y) {
    if (auto moved = step((*driver)->move_to({*x, *y})); !moved) return moved;
  }
  auto turn = [&] {
    return step((*driver)->wheel(vertical ? WheelAxis::vertical : WheelAxis::horizontal, length));
  };
  if (!*held_modifier) return turn();
  if (auto down = modifier_down(**held_modifier); !down) return down;
  auto turned = turn();
  auto up = modifier_up(**held_modifier);
  if (!turned) return turned;
  return up;
}

RpaResult<> DeviceInputBackend::mouse_button(MouseButton button, const std::string& state) {
  Press press;
  if (state == "down") {
    press = Press::down;
  } else if (state == "up") {
    press = Press::up;
  } else {
    return std::unexpected(RpaError::invalid_argument("Unknown mouse button state: " + state));
  }
  auto driver = open();
  if (!driver) return std::unexpected(driver.error());
  auto sent = step((*driver)->button(button, press));
  // The record changes only when the device accepted the step, so a failed release leaves the
  // button listed as pressed.
  if (sent && held_) {
    if (press == Press::down) held_->pressed(button);
    else held_->released(button);
  }
  return sent;
}

RpaResult<CursorPosition> DeviceInputBackend::cursor_position() {
  auto driver = open();
  if (!driver) return std::unexpected(driver.error());
  auto point = (*driver)->pointer_position();
  if (!point) return std::unexpected(mapped(point.error()));
  return CursorPosition{point->x, point->y};
}

RpaResult<std::u32string> DeviceInputBackend::outside_layout(const std::string& text) {
  auto driver = open();
  if (!driver) return std::unexpected(driver.error());
  auto outside = (*driver)->outside_layout(text);
  if (!outside) return std::unexpected(mapped(outside.error()));
  return std::move(*outside);
}

}  // namespace tavio::rpa
