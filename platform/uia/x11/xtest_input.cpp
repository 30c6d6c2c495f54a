#include "platform/uia/x11/xtest_input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/utf8.h"
#include "platform/uia/x11/x11_connection.h"

namespace tavio::platform::uia::x11 {
namespace {

// More wheel events than this in one turn would hold the server for minutes.
constexpr std::int64_t kMaxWheelNotches = 10000;
// Clients reread the keyboard map when told it changed; a key typed on a remapped code before
// they did would type the old symbol.
constexpr auto kRemapSettle = std::chrono::milliseconds(20);
// A client translates a key by the map of when it reads the key, which a busy one does long
// after it was sent: a spare code that typed a character is remapped only this long after, and
// the codes are used in turn (a character already on one is typed there again). Nothing is put
// back when the driver closes, for the same reason: a later driver finds the characters there,
// and takes such codes over (as free as the empty ones) when it runs out.
constexpr auto kRemapHold = std::chrono::seconds(5);

KeySym named_keysym(NamedKey key) {
  switch (key) {
    case NamedKey::alt: return XK_Alt_L;
    case NamedKey::control: return XK_Control_L;
    case NamedKey::meta: return XK_Super_L;
    case NamedKey::shift: return XK_Shift_L;
    case NamedKey::enter: return XK_Return;
    case NamedKey::tab: return XK_Tab;
    case NamedKey::escape: return XK_Escape;
    case NamedKey::backspace: return XK_BackSpace;
    case NamedKey::delete_forward: return XK_Delete;
    case NamedKey::space: return XK_space;
    case NamedKey::up: return XK_Up;
    case NamedKey::down: return XK_Down;
    case NamedKey::left: return XK_Left;
    case NamedKey::right: return XK_Right;
    case NamedKey::home: return XK_Home;
    case NamedKey::end: return XK_End;
    case NamedKey::page_up: return XK_Prior;
    case NamedKey::page_down: return XK_Next;
    case NamedKey::insert: return XK_Insert;
    default: break;
  }
  return XK_F1 + (static_cast<int>(key) - static_cast<int>(NamedKey::f1));
}

KeySym char_keysym(char32_t c) {
  if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF)) return static_cast<KeySym>(c);
  return static_cast<KeySym>(0x01000000 | c);
}

unsigned int button_number(MouseButton button) {
  switch (button) {
    case MouseButton::left: return 1;
    case MouseButton::right: return 3;
    case MouseButton::middle: return 2;
  }
  return 1;
}

struct KeyPlace {
  KeyCode code = 0;
  bool shifted = false;
};

class XTestDriver final : public InputDriver {
 public:
  XTestDriver(Connection connection, DriverSettings settings)
      : x_(std::move(connection)), settings_(settings) {}

  ~XTestDriver() override {
    if (settings_.release_keys_on_close) {
      for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
        XTestFakeKeyEvent(x_.display(), *it, False, CurrentTime);
      }
    }
    XSync(x_.display(), False);
  }

  Step move_to(Point point) override {
    const int width = DisplayWidth(x_.display(), DefaultScreen(x_.display()));
    const int height = DisplayHeight(x_.display(), DefaultScreen(x_.display()));
    const int x = std::clamp(point.x, 0, std::max(0, width - 1));
    const int y = std::clamp(point.y, 0, std::max(0, height - 1));
    XTestFakeMotionEvent(x_.display(), DefaultScreen(x_.display()), x, y, CurrentTime);
    return checked("pointer move");
  }

  Step button(MouseButton button, Press press) override {
    const unsigned int number = button_number(button);
    if (press != Press::up) XTestFakeButtonEvent(x_.display(), number, True, CurrentTime);
    if (press != Press::down) XTestFakeButtonEvent(x_.display(), number, False, CurrentTime);
    return checked("button");
  }

  Step key(const Key& key, Press press) override {
    std::optional<KeyPlace> place;
    if (const auto* named = std::get_if<NamedKey>(&key.value)) {
      place = find(named_keysym(*named));
      if (!place) return std::unexpected(fmt::format("no key code for {}", key_text(key)));
    } else {
      auto typed = place_char(std::get<char32_t>(key.value));
      if (!typed) return std::unexpected(typed.error());
      place = *typed;
    }
    // A key found on the shifted level is pressed as itself: the caller decides about Shift.
    if (press != Press::up) {
      XTestFakeKeyEvent(x_.display(), place->code, True, CurrentTime);
      held_.push_back(place->code);
    }
    if (press != Press::down) {
      XTestFakeKeyEvent(x_.display(), place->code, False, CurrentTime);
      auto it = std::ranges::find(held_, place->code);
      if (it != held_.end()) held_.erase(it);
    }
    return checked("key");
  }

  Step text(std::string_view text) override {
    if (text.find('\0') != std::string_view::npos) {
      return std::unexpected(std::string("text contains a NUL character"));
    }
    std::vector<char32_t> chars;
    for (std::size_t at = 0; at < text.size();) {
      auto read = utf8::sequence_at(text, at);
      chars.push_back(read.code_point);
      at += std::max<std::size_t>(read.length, 1);
    }
    for (char32_t c : chars) {
      Step sent;
      if (c == '\t') {
        sent = key(Key{NamedKey::tab}, Press::click);
      } else if (c == '\n') {
        sent = key(Key{NamedKey::enter}, Press::click);
      } else {
        sent = type_char(c);
      }
      if (!sent) return sent;
    }
    return {};
  }

  std::expected<std::u32string, std::string> outside_layout(std::string_view text) override {
    std::u32string out;
    for (char32_t c : utf8::code_points(text)) {
      if (c == '\t' || c == '\n' || out.find(c) != std::u32string::npos) continue;
      // A code a spare mapping left holding the character is no key of the layout.
      auto place = find(char_keysym(c));
      if (!place || is_spare(place->code)) out.push_back(c);
    }
    return out;
  }

  Step wheel(WheelAxis axis, std::int32_t notches) override {
    const std::int64_t count = std::abs(static_cast<std::int64_t>(notches));
    if (count > kMaxWheelNotches) {
      return std::unexpected(
          fmt::format("wheel turn of {} notches is more than {}", count, kMaxWheelNotches));
    }
    unsigned int number = 0;
    if (axis == WheelAxis::vertical) {
      number = notches < 0 ? 4 : 5;
    } else {
      number = notches < 0 ? 6 : 7;
    }
    for (std::int64_t i = 0; i < count; ++i) {
      XTestFakeButtonEvent(x_.display(), number, True, CurrentTime);
      XTestFakeButtonEvent(x_.display(), number, False, CurrentTime);
    }
    return checked("wheel");
  }

  std::expected<Point, std::string> pointer_position() override {
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(x_.display(), x_.root(), &root, &child, &root_x, &root_y, &win_x, &win_y,
                       &mask)) {
      return std::unexpected(std::string("the pointer is on another screen"));
    }
    return Point{root_x, root_y};
  }

 private:
  Step checked(std::string_view what) {
    if (auto error = x_.sync_error()) return std::unexpected(fmt::format("{}: {}", what, *error));
    return {};
  }

  void load_map() {
    if (!map_.empty()) return;
    XDisplayKeycodes(x_.display(), &min_code_, &max_code_);
    int count = max_code_ - min_code_ + 1;
    int per_code = 0;
    KeySym* syms = XGetKeyboardMapping(x_.display(), static_cast<KeyCode>(min_code_), count,
                                       &per_code);
    // Without a table every lookup below finds nothing, rather than reading past an empty one.
    per_code_ = 0;
    if (syms == nullptr) return;
    if (count > 0 && per_code > 0) {
      per_code_ = per_code;
      map_.assign(syms, syms + static_cast<std::size_t>(count) * per_code_);
    }
    XFree(syms);
  }

  std::optional<KeyPlace> find(KeySym sym) {
    load_map();
    for (int level = 0; level < std::min(per_code_, 2); ++level) {
      for (int code = min_code_; code <= max_code_; ++code) {
        if (map_[static_cast<std::size_t>(code - min_code_) * per_code_ + level] == sym) {
          return KeyPlace{static_cast<KeyCode>(code), level == 1};
        }
      }
    }
    return std::nullopt;
  }

  KeySym* syms_of(int code) { return &map_[static_cast<std::size_t>(code - min_code_) * per_code_]; }

  // A code no key of the layout uses: empty, or holding one character on both levels as a
  // spare code is mapped here (XKB reads such a mapping back with the two levels copied into
  // a second group).
  bool is_spare(int code) {
    const KeySym* first = syms_of(code);
    if (std::all_of(first, first + per_code_, [](KeySym s) { return s == NoSymbol; })) return true;
    // The keysyms char_keysym gives outside ASCII: Latin-1's, and Unicode's.
    const KeySym sym = first[0];
    const bool typed = (sym >= 0xA0 && sym <= 0xFF) || (sym & 0xFF000000) == 0x01000000;
    return typed && per_code_ >= 2 && first[1] == sym &&
           std::all_of(first + 2, first + per_code_,
                       [sym](KeySym s) { return s == NoSymbol || s == sym; });
  }

  // The key that types `c`, or a spare code mapped to it (the one used longest ago).
  std::expected<KeyPlace, std::string> place_char(char32_t c) {
    const KeySym sym = char_keysym(c);
    if (auto place = find(sym)) {
      if (auto it = std::ranges::find(spares_, place->code); it != spares_.end()) {
        spares_.erase(it);
        spares_.push_back(place->code);
      }
      return *place;
    }
    load_map();
    if (map_.empty()) return std::unexpected(std::string("the keyboard's mapping could not be read"));
    if (!spares_found_) {
      spares_found_ = true;
      // Empty codes first: codes that hold a character may still be read by a busy client.
      std::vector<KeyCode> held;
      for (int code = max_code_; code >= min_code_; --code) {
        if (!is_spare(code)) continue;
        const KeySym* first = syms_of(code);
        if (first[0] == NoSymbol) {
          spares_.push_back(static_cast<KeyCode>(code));
        } else {
          held.push_back(static_cast<KeyCode>(code));
        }
      }
      spares_.insert(spares_.end(), held.begin(), held.end());
      for (KeyCode code : held) last_typed_[code] = std::chrono::steady_clock::now();
    }
    if (spares_.empty()) return std::unexpected(std::string("no spare key code to type with"));
    const KeyCode code = spares_.front();
    spares_.pop_front();
    spares_.push_back(code);
    if (auto typed = last_typed_.find(code); typed != last_typed_.end()) {
      std::this_thread::sleep_until(typed->second + kRemapHold);
    }
    KeySym both[2] = {sym, sym};
    XChangeKeyboardMapping(x_.display(), code, 2, both, 1);
    KeySym* first = syms_of(code);
    std::fill(first, first + per_code_, NoSymbol);
    first[0] = first[1] = sym;
    XSync(x_.display(), False);
    std::this_thread::sleep_for(kRemapSettle);
    return KeyPlace{code, false};
  }

  Step type_char(char32_t c) {
    auto place = place_char(c);
    if (!place) return std::unexpected(place.error());
    std::optional<KeyCode> shift;
    if (place->shifted) {
      auto found = find(XK_Shift_L);
      if (found) shift = found->code;
    }
    if (shift) XTestFakeKeyEvent(x_.display(), *shift, True, CurrentTime);
    XTestFakeKeyEvent(x_.display(), place->code, True, CurrentTime);
    XTestFakeKeyEvent(x_.display(), place->code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(x_.display(), *shift, False, CurrentTime);
    auto sent = checked("text");
    if (std::ranges::find(spares_, place->code) != spares_.end()) {
      last_typed_[place->code] = std::chrono::steady_clock::now();
    }
    return sent;
  }

  Connection x_;
  DriverSettings settings_;
  std::vector<KeyCode> held_;
  std::vector<KeySym> map_;
  int min_code_ = 0;
  int max_code_ = 0;
  int per_code_ = 0;
  // Spare codes, the one to map next first; when each last typed a key.
  bool spares_found_ = false;
  std::deque<KeyCode> spares_;
  std::map<KeyCode, std::chrono::steady_clock::time_point> last_typed_;
};

}  // namespace

std::expected<std::unique_ptr<InputDriver>, std::string> XTestInput::open(
    DriverSettings settings) {
  auto connection = Connection::open();
  if (!connection) return std::unexpected(connection.error());
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(connection->display(), &event, &error, &major, &minor)) {
    return std::unexpected(std::string("the X server has no XTEST extension"));
  }
  return std::make_unique<XTestDriver>(std::move(*connection), settings);
}

}  // namespace tavio::platform::uia::x11
