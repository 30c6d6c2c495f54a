#include "platform/keyboard/x11/x11_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/keyboard/x11/key_positions.h"
#include "platform/uia/x11/x11_connection.h"

namespace tavio::platform::keyboard::x11 {
namespace {

using platform::uia::x11::forget_quiet_display;
using platform::uia::x11::quiet_errors_of;

struct DisplayCloser {
  void operator()(Display* d) const {
    forget_quiet_display(d);
    XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

std::expected<DisplayPtr, std::string> open_display() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    const char* name = std::getenv("DISPLAY");
    return std::unexpected("cannot open display \"" + std::string(name ? name : "") + "\"");
  }
  quiet_errors_of(display);
  return DisplayPtr(display);
}

// Which virtual key each key code is, and the spare codes that carry the markers.
struct KeyMap {
  std::array<std::optional<VirtualKey>, 256> by_code{};
  std::multimap<std::uint16_t, KeyCode> codes_of_vk;
  KeyCode injected_marker = 0;
  KeyCode ping_marker = 0;

  std::vector<KeyCode> codes(std::uint16_t vk) const {
    std::vector<KeyCode> out;
    auto [first, last] = codes_of_vk.equal_range(vk);
    for (auto it = first; it != last; ++it) out.push_back(it->second);
    return out;
  }
};

std::expected<KeyMap, std::string> read_key_map(Display* display) {
  XkbDescPtr xkb = XkbGetMap(display, XkbAllClientInfoMask, XkbUseCoreKbd);
  if (xkb == nullptr) return std::unexpected(std::string("the keyboard map cannot be read"));
  if (XkbGetNames(display, XkbKeyNamesMask, xkb) != Success || xkb->names == nullptr) {
    XkbFreeKeyboard(xkb, 0, True);
    return std::unexpected(std::string("the keyboard's key names cannot be read"));
  }
  KeyMap map;
  std::vector<KeyCode> spare;
  for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
    const char* raw = xkb->names->keys[code].name;
    std::string_view name(raw, strnlen(raw, XkbKeyNameLength));
    if (auto vk = virtual_key_of_position(name)) {
      map.by_code[static_cast<std::size_t>(code)] = vk;
      map.codes_of_vk.emplace(vk->vk, static_cast<KeyCode>(code));
    } else if (XkbKeyNumSyms(xkb, code) == 0) {
      spare.push_back(static_cast<KeyCode>(code));
    }
  }
  XkbFreeKeyboard(xkb, 0, True);
  // The lowest spare codes: others who borrow a spare code to type with take the highest.
  if (spare.size() < 2) return std::unexpected(std::string("no spare key codes for the markers"));
  map.injected_marker = spare[0];
  map.ping_marker = spare[1];
  return map;
}

// A synchronous passive grab of the key under every modifier state, one state at a time: a
// window manager that binds the key with some modifiers (Super+D, say) keeps those, where a
// single AnyModifier grab would be refused as a whole.
void grab_key_in_every_state(Display* display, KeyCode code, Window root) {
  for (unsigned state = 0; state < 256; ++state) {
    XGrabKey(display, code, state, root, False, GrabModeAsync, GrabModeSync);
  }
}

class X11Hook final : public KeyboardHook {
 public:
  X11Hook(DisplayPtr display, const KeyMap& map)
      : display_(std::move(display)),
        map_(map),
        root_(DefaultRootWindow(display_.get())),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  ~X11Hook() override { release_everything(); }

  std::expected<void, std::string> start(int xi_opcode) {
    xi_opcode_ = xi_opcode;
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_RawKeyPress);
    XISetMask(bits.data(), XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
    XISelectEvents(display_.get(), root_, &mask, 1);
    // The ping is never anyone else's key.
    grab_key_in_every_state(display_.get(), map_.ping_marker, root_);
    XSync(display_.get(), False);
    return {};
  }

  PumpResult pump(std::chrono::milliseconds timeout, const StopEvent* stop,
                  const HookProc& proc) override {
    if (removed_) {
      release_everything();
      return PumpResult::removed;
    }
    apply_plan();
    if (XPending(display_.get()) == 0) {
      pollfd fds[3] = {{ConnectionNumber(display_.get()), POLLIN, 0},
                       {wake_.get(), POLLIN, 0},
                       {stop ? stop->fd() : -1, POLLIN, 0}};
      ::poll(fds, 3, static_cast<int>(timeout.count()));
      std::uint64_t count = 0;
      [[maybe_unused]] auto got = ::read(wake_.get(), &count, sizeof count);
    }
    if (stop && stop->is_signalled()) return PumpResult::stop_signalled;
    if (removed_) {
      release_everything();
      return PumpResult::removed;
    }
    apply_plan();
    bool any = false;
    while (XPending(display_.get()) > 0 && !removed_) {
      XEvent event;
      XNextEvent(display_.get(), &event);
      any = handle(event, proc) || any;
    }
    XFlush(display_.get());
    if (removed_) {
      release_everything();
      return PumpResult::removed;
    }
    return any ? PumpResult::handled : PumpResult::timed_out;
  }

  void set_grab_plan(GrabPlan plan) override {
    {
      std::lock_guard lock(plan_mutex_);
      wanted_ = std::move(plan);
    }
    wake();
  }

  void remove() override {
    removed_ = true;
    wake();
  }
  bool removed() const override { return removed_; }

 private:
  struct Judged {
    Time time;
    KeyCode code;
    bool down;
    Verdict verdict;
  };

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
  }

  std::optional<KeyEvent> event_of(KeyCode code, bool down) const {
    if (code == map_.injected_marker) return KeyEvent{0x07, false, down, KeyMarker::injected};
    if (code == map_.ping_marker) return KeyEvent{0x88, false, down, KeyMarker::health_ping};
    const auto& vk = map_.by_code[code];
    if (!vk) return std::nullopt;
    return KeyEvent{vk->vk, vk->extended, down, KeyMarker::none};
  }

  // Each key event is judged once: by its raw event, which comes first; the grabbed copy that
  // follows takes that verdict. A grabbed event with no raw event before it is an automatic
  // repeat and is judged on its own.
  bool handle(XEvent& event, const HookProc& proc) {
    if (event.type == GenericEvent && event.xcookie.extension == xi_opcode_ &&
        XGetEventData(display_.get(), &event.xcookie)) {
      bool any = false;
      const int type = event.xcookie.evtype;
      if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
        auto* raw = static_cast<XIRawEvent*>(event.xcookie.data);
        const auto code = static_cast<KeyCode>(raw->detail);
        const bool down = type == XI_RawKeyPress;
        if (auto key = event_of(code, down)) {
          // Any key may reach us grabbed: ours, or any key while a grab of ours is active.
          judged_.push_back({raw->time, code, down, proc(*key)});
          if (judged_.size() > 64) judged_.pop_front();
          any = true;
        }
      }
      XFreeEventData(display_.get(), &event.xcookie);
      return any;
    }
    if (event.type != KeyPress && event.type != KeyRelease) return false;
    const auto code = static_cast<KeyCode>(event.xkey.keycode);
    const bool down = event.type == KeyPress;
    std::optional<Verdict> verdict;
    auto match = std::ranges::find_if(judged_, [&](const Judged& j) {
      return j.time == event.xkey.time && j.code == code && j.down == down;
    });
    if (match != judged_.end()) {
      verdict = match->verdict;
      judged_.erase(match);
    } else if (auto key = event_of(code, down)) {
      verdict = proc(*key);
    }
    // Only a keyboard frozen by our passive grab is affected; under the active grab of a
    // chord recording both are no-ops.
    const bool swallow = verdict.value_or(Verdict::pass) == Verdict::swallow;
    XAllowEvents(display_.get(), swallow ? SyncKeyboard : ReplayKeyboard, CurrentTime);
    return verdict.has_value();
  }

  void apply_plan() {
    GrabPlan plan;
    {
      std::lock_guard lock(plan_mutex_);
      plan = wanted_;
    }
    std::set<KeyCode> codes;
    for (auto vk : plan.keys) {
      for (auto code : map_.codes(vk)) codes.insert(code);
    }
    if (plan.escape) {
      for (auto code : map_.codes(0x1B)) codes.insert(code);
    }
    Display* d = display_.get();
    for (auto code : passive_) {
      if (!codes.contains(code)) XUngrabKey(d, code, AnyModifier, root_);
    }
    for (auto code : codes) {
      if (!passive_.contains(code)) {
        grab_key_in_every_state(d, code, root_);
      }
    }
    passive_ = std::move(codes);
    if (plan.everything && !whole_keyboard_) {
      whole_keyboard_ = XGrabKeyboard(d, root_, False, GrabModeAsync, GrabModeAsync,
                                      CurrentTime) == GrabSuccess;
    } else if (!plan.everything && whole_keyboard_) {
      XUngrabKeyboard(d, CurrentTime);
      whole_keyboard_ = false;
    }
    XFlush(d);
  }

  void release_everything() {
    if (released_) return;
    released_ = true;
    Display* d = display_.get();
    XUngrabKey(d, AnyKey, AnyModifier, root_);
    XAllowEvents(d, AsyncKeyboard, CurrentTime);
    XUngrabKeyboard(d, CurrentTime);
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> none{};
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(none.size()), none.data()};
    XISelectEvents(d, root_, &mask, 1);
    XSync(d, False);
    passive_.clear();
    whole_keyboard_ = false;
  }

  DisplayPtr display_;
  KeyMap map_;
  Window root_;
  UniqueFd wake_;
  int xi_opcode_ = 0;
  std::mutex plan_mutex_;
  GrabPlan wanted_;
  std::set<KeyCode> passive_;
  bool whole_keyboard_ = false;
  std::deque<Judged> judged_;
  std::atomic<bool> removed_{false};
  bool released_ = false;
};

class X11Keyboard final : public KeyboardPlatform {
 public:
  X11Keyboard(DisplayPtr control, KeyMap map) : control_(std::move(control)), map_(map) {}

  std::expected<std::shared_ptr<KeyboardHook>, std::string> install_hook() override {
    auto display = open_display();
    if (!display) return std::unexpected(display.error());
    int opcode = 0;
    int event = 0;
    int error = 0;
    if (!XQueryExtension(display->get(), "XInputExtension", &opcode, &event, &error)) {
      return std::unexpected(std::string("the display has no XInput extension"));
    }
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(display->get(), &major, &minor) != Success) {
      return std::unexpected(std::string("the display's XInput is older than 2.2"));
    }
    auto hook = std::make_shared<X11Hook>(std::move(*display), map_);
    if (auto started = hook->start(opcode); !started) return std::unexpected(started.error());
    return hook;
  }

  void inject_marker(KeyMarker marker) override {
    const KeyCode code = marker == KeyMarker::health_ping ? map_.ping_marker : map_.injected_marker;
    if (marker == KeyMarker::none) return;
    std::lock_guard lock(mutex_);
    XTestFakeKeyEvent(control_.get(), code, True, CurrentTime);
    XTestFakeKeyEvent(control_.get(), code, False, CurrentTime);
    XFlush(control_.get());
  }

  bool physically_down(std::uint16_t vk) override {
    const auto codes = map_.codes(vk);
    if (codes.empty()) return false;
    char keys[32] = {};
    {
      std::lock_guard lock(mutex_);
      XQueryKeymap(control_.get(), keys);
    }
    return std::ranges::any_of(codes, [&](KeyCode c) { return (keys[c / 8] >> (c % 8)) & 1; });
  }

 private:
  std::mutex mutex_;
  DisplayPtr control_;
  KeyMap map_;
};

}  // namespace

std::expected<std::shared_ptr<KeyboardPlatform>, std::string> open_x11_keyboard() {
  auto control = open_display();
  if (!control) return std::unexpected(control.error());
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(control->get(), &event, &error, &major, &minor)) {
    return std::unexpected(std::string("the display has no XTEST extension"));
  }
  auto map = read_key_map(control->get());
  if (!map) return std::unexpected(map.error());
  return std::make_shared<X11Keyboard>(std::move(*control), std::move(*map));
}

}  // namespace tavio::platform::keyboard::x11
