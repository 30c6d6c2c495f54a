#pragma once
// Synthetic input: the facility that moves the pointer, presses buttons and keys, types text
// and turns the wheel as if the user did. An InputDevice opens drivers; each operation of the
// automation layer opens its own driver and closes it again, so no state is shared between
// calls except that of the keyboard and mouse themselves.
//
// Every step returns the facility's own error text on failure; events sent before a failure
// stay sent.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "platform/uia/geometry.h"

namespace tavio::platform::uia {

enum class MouseButton : std::uint8_t { left, right, middle };

// A press and release sent together is a click.
enum class Press : std::uint8_t { down, up, click };

enum class NamedKey : std::uint8_t {
  alt, control, meta, shift,
  enter, tab, escape, backspace, delete_forward, space,
  up, down, left, right, home, end, page_up, page_down, insert,
  f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
};

// A named key, or the key that types one character on the current keyboard layout (the driver
// falls back to sending the character itself when the layout has no key for it).
struct Key {
  std::variant<NamedKey, char32_t> value;
  friend bool operator==(const Key&, const Key&) = default;
};

bool is_modifier(const Key& key);
// "ctrl", "f5", "a", "U+00E9": for logs and test timelines.
std::string key_text(const Key& key);
std::string_view button_text(MouseButton button);

enum class WheelAxis : std::uint8_t { vertical, horizontal };

// One open connection to the facility; closing it (destruction) releases the keys it still
// holds down when it was opened with release_keys_on_close, never a mouse button.
class InputDriver {
 public:
  using Step = std::expected<void, std::string>;

  virtual ~InputDriver() = default;
  // Absolute position; points off the screen end up on its edge.
  virtual Step move_to(Point point) = 0;
  virtual Step button(MouseButton button, Press press) = 0;
  virtual Step key(const Key& key, Press press) = 0;
  // UTF-8 text in one batch: a tab presses Tab, a line feed presses Return, every other
  // character is typed as itself. A NUL character fails the whole text, nothing typed.
  virtual Step text(std::string_view utf8) = 0;
  // The characters of `utf8` that no key of the keyboard's layout types, each once, in the
  // order they first come: they are typed on spare key codes, which an application that reads
  // its keys late may take for other characters. Tab and line feed press their own keys.
  virtual std::expected<std::u32string, std::string> outside_layout(std::string_view utf8) = 0;
  // Whole notches. Vertical: negative turns the wheel away from the user (content moves up).
  // Horizontal: positive tilts right.
  virtual Step wheel(WheelAxis axis, std::int32_t notches) = 0;
  virtual std::expected<Point, std::string> pointer_position() = 0;
};

struct DriverSettings {
  bool release_keys_on_close = true;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  // Error: the facility's text for a driver that cannot be created.
  virtual std::expected<std::unique_ptr<InputDriver>, std::string> open(
      DriverSettings settings = {}) = 0;
  // Short lower-case name of the facility, for error texts ("xtest", "sim").
  virtual std::string_view name() const = 0;
};

}  // namespace tavio::platform::uia
