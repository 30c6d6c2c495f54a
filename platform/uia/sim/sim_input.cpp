/*
 * Hands out drivers that act on one shared keyboard and mouse. A driver turns an action into
 * timeline text and a small state change and passes both to SimInput::step(), which either uses up
 * an injected fault or applies the change and logs the text. The driver also lists the keys it
 * pressed itself, which its destructor gives back to the device for release.
 */
#include "platform/uia/sim/sim_input.h"

#include <utility>
#include <algorithm>

#include <fmt/format.h>

#include "base/utf8.h"

namespace tavio::platform::uia::sim {

namespace {

std::string_view press_text(Press press) {
  switch (press) {
    case Press::down: return "down";
    case Press::up: return "up";
    case Press::click: return "click";
  }
  return "click";
}

}  // namespace

class SimDriver final : public InputDriver {
 public:
  SimDriver(std::shared_ptr<SimInput> device, DriverSettings settings)
      : device_(std::move(device)), settings_(settings) {}
  ~SimDriver() override { device_->closed(held_, settings_.release_keys_on_close); }

  Step move_to(Point point) override {
    const Rect& s = device_->screen_;
    // Right and bottom are exclusive, hence the - 1: on a 1920x1080 screen at the origin, (-40,
    // 5000) becomes (0, 1079). The timeline shows the clamped point.
    Point to{std::clamp(point.x, s.left, s.right - 1), std::clamp(point.y, s.top, s.bottom - 1)};
    return device_->step(fmt::format("move {},{}", to.x, to.y),
                         [&] { device_->pointer_ = to; });
  }

  Step button(MouseButton button, Press press) override {
    return device_->step(fmt::format("button {} {}", button_text(button), press_text(press)),
                         [&] {
                           // A click is down and up at once, so it leaves the set as it was.
                           if (press == Press::down) device_->buttons_.insert(button);
                           if (press == Press::up) device_->buttons_.erase(button);
                         });
  }

  // Two records are kept. The device counts presses per key text across drivers, so if two drivers
  // press ctrl the count is 2 and one release leaves it at 1; this driver's own list says what to
  // release when it closes. A release of a key that is not down is still logged, but leaves the
  // counts alone.
  Step key(const Key& key, Press press) override {
    const std::string name = key_text(key);
    auto sent = device_->step(fmt::format("key {} {}", name, press_text(press)), [&] {
      if (press == Press::down) ++device_->held_[name];
      if (press == Press::up) {
        auto it = device_->held_.find(name);
        if (it != device_->held_.end() && --it->second == 0) device_->held_.erase(it);
      }
    });
    // Updated after success alone, so a press that failed is not released at close.
    if (sent && press == Press::down) held_.push_back(key);
    if (sent && press == Press::up) {
      auto it = std::ranges::find(held_, key);
      if (it != held_.end()) held_.erase(it);
    }
    return sent;
  }

  Step text(std::string_view utf8) override {
    // Checked before the first run goes out, so refused text leaves nothing typed.
    if (utf8.find('\0') != std::string_view::npos) {
      return std::unexpected(std::string("text contains a NUL character"));
    }
    // Runs of plain characters are typed as text; tab and line feed press their keys.
    std::size_t start = 0;
    // With "a\t" the start reaches 2, the size, where substr gives an empty run and the loop ends.
    // A fault midway returns with the earlier runs already sent.
    while (start <= utf8.size()) {
      auto stop = utf8.find_first_of("\t\n", start);
      auto run = utf8.substr(start, stop == std::string_view::npos ? std::string_view::npos
                                                                   : stop - start);
      if (!run.empty()) {
        auto sent = device_->step(fmt::format("text {}", run), [] {});
        if (!sent) return sent;
      }
      if (stop == std::string_view::npos) break;
      const NamedKey special = utf8[stop] == '\t' ? NamedKey::tab : NamedKey::enter;
      auto sent = key(Key{special}, Press::click);
      if (!sent) return sent;
      start = stop + 1;
    }
    return {};
  }

  // The simulated keyboard has keys for printable ASCII alone.
  std::expected<std::u32string, std::string> outside_layout(std::string_view text) override {
    std::u32string out;
    for (char32_t c : utf8::code_points(text)) {
      const bool keyed = (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n';
      // A character is reported once, in order of first appearance: "é1é" gives "é".
      if (!keyed && out.find(c) == std::u32string::npos) out.push_back(c);
    }
    return out;
  }

  Step wheel(WheelAxis axis, std::int32_t notches) override {
    return device_->step(
        fmt::format("wheel {} {}", axis == WheelAxis::vertical ? "vertical" : "horizontal",
                    notches),
        [] {});
  }

  std::expected<Point, std::string> pointer_position() override { return device_->read_pointer(); }

 private:
  std::shared_ptr<SimInput> device_;
  DriverSettings settings_;
  std::vector<Key> held_;
};

SimInput::SimInput(std::shared_ptr<EventLog> log, std::shared_ptr<SimClock> clock, Rect screen)
    : log_(std::move(log)), clock_(std::move(clock)), screen_(screen) {}

std::expected<std::unique_ptr<InputDriver>, std::string> SimInput::open(DriverSettings settings) {
  {
    std::lock_guard lock(mutex_);
    // The exchange empties the fault as it is read, so it refuses one open alone, and the refused
    // open is not counted.
    if (open_fault_) return std::unexpected(*std::exchange(open_fault_, std::nullopt));
    ++opened_;
    ++open_now_;
  }
  // shared_from_this() needs the device to be owned by a shared_ptr; the driver then keeps the
  // device alive until it closes.
  return std::make_unique<SimDriver>(shared_from_this(), settings);
}

// The oldest matching fault wins and is removed, so two faults with the same prefix fail two steps
// in turn. `apply` runs with mutex_ held and must not call a member that locks it.
template <typename Apply>
SimInput::Step SimInput::step(const std::string& what, Apply apply) {
  {
    std::lock_guard lock(mutex_);
    auto fault = std::ranges::find_if(
        step_faults_, [&](const auto& f) { return what.starts_with(f.first); });
    if (fault != step_faults_.end()) {
      std::string message = std::move(fault->second);
      step_faults_.erase(fault);
      return std::unexpected(std::move(message));
    }
    apply();
  }
  log_->add(clock_->elapsed(), what);
  return {};
}

// step() locks the mutex itself, so it is taken here only after the loop. A release that hits an
// injected fault is dropped, and the remaining keys are still released.
void SimInput::closed(const std::vector<Key>& still_held, bool release) {
  if (release) {
    // Released in reverse order of pressing, as a real driver unwinds.
    for (auto it = still_held.rbegin(); it != still_held.rend(); ++it) {
      const std::string name = key_text(*it);
      (void)step(fmt::format("key {} up", name), [&] {
        auto held = held_.find(name);
        if (held != held_.end() && --held->second == 0) held_.erase(held);
      });
    }
  }
  std::lock_guard lock(mutex_);
  --open_now_;
}

std::expected<Point, std::string> SimInput::read_pointer() {
  std::lock_guard lock(mutex_);
  if (pointer_fault_) return std::unexpected(*std::exchange(pointer_fault_, std::nullopt));
  return pointer_;
}

void SimInput::fail_open(std::string message) {
  std::lock_guard lock(mutex_);
  open_fault_ = std::move(message);
}

void SimInput::fail_next(std::string prefix, std::string message) {
  std::lock_guard lock(mutex_);
  step_faults_.emplace_back(std::move(prefix), std::move(message));
}

void SimInput::fail_pointer_read(std::string message) {
  std::lock_guard lock(mutex_);
  pointer_fault_ = std::move(message);
}

Point SimInput::pointer() const {
  std::lock_guard lock(mutex_);
  return pointer_;
}

std::map<std::string, int> SimInput::held_keys() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::set<MouseButton> SimInput::pressed_buttons() const {
  std::lock_guard lock(mutex_);
  return buttons_;
}

int SimInput::drivers_opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

int SimInput::drivers_open() const {
  std::lock_guard lock(mutex_);
  return open_now_;
}

}  // namespace tavio::platform::uia::sim
