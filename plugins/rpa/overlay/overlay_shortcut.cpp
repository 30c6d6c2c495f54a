/*
 * Runs the global shortcut on a thread of its own and turns each matching chord into a toggle on
 * the main thread. OverlayShortcut::start launches the thread and waits until the hook is
 * installed or has failed; the thread then pumps key events through a callback that tracks
 * modifiers and decides which H events to swallow. Stopping signals the shared stop event and
 * joins the thread. The register and unregister functions keep the running instance in
 * OverlayShortcutState under its mutex.
 */
#include "plugins/rpa/overlay/overlay_shortcut.h"

#include <chrono>
#include <algorithm>
#include <future>
#include <set>
#include <span>
#include <utility>

#include "platform/keyboard/keyboard_hook.h"
#include "platform/keyboard/stop_event.h"
#include "base/log.h"
#include "plugins/rpa/overlay/overlay_control.h"
#include "plugins/rpa/overlay/overlay_window.h"

namespace tavio::rpa {
namespace {

using platform::keyboard::KeyboardPlatform;
using platform::keyboard::KeyEvent;
using platform::keyboard::KeyMarker;
using platform::keyboard::Verdict;

// Virtual-key codes, as the keyboard layer names keys.
constexpr std::uint16_t kKeyH = 0x48;
// In each of these two groups the generic code comes first, then the left and the right key.
constexpr std::uint16_t kControls[] = {0x11, 0xA2, 0xA3};
constexpr std::uint16_t kShifts[] = {0x10, 0xA0, 0xA1};
constexpr std::uint16_t kOthers[] = {0x12, 0xA4, 0xA5, 0x5B, 0x5C};  // Alt, the Windows keys

bool one_of(std::uint16_t vk, std::span<const std::uint16_t> keys) {
  return std::ranges::find(keys, vk) != keys.end();
}

// The modifiers as the hook's own events left them: in event order, so a chord the pump sees
// late is still judged as it was typed.
struct Modifiers {
  // Left and right keys are held apart: with both Controls down, releasing 0xA2 leaves 0xA3 and
  // Control still counts as held. Being a set, it ignores repeated key-downs.
  std::set<std::uint16_t> down;
  void see(const KeyEvent& event) {
    if (!one_of(event.vk, kControls) && !one_of(event.vk, kShifts) && !one_of(event.vk, kOthers)) {
      return;
    }
    if (event.down) {
      down.insert(event.vk);
    } else {
      down.erase(event.vk);
    }
  }
  bool any(std::span<const std::uint16_t> keys) const {
    return std::ranges::any_of(keys, [&](std::uint16_t vk) { return down.contains(vk); });
  }
};

}  // namespace

std::expected<std::unique_ptr<OverlayShortcut>, std::string> OverlayShortcut::start(
    std::shared_ptr<KeyboardPlatform> keyboard, std::function<void()> pressed) {
  if (!keyboard) return std::unexpected(std::string("no keyboard"));
  auto stop = platform::keyboard::StopEvent::create();
  if (!stop) return std::unexpected(std::string("no stop event descriptor"));
  std::unique_ptr<OverlayShortcut> out(new OverlayShortcut());
  out->stop_ = stop;
  // Carries the outcome of the installation from the new thread back to start, which blocks on it.
  std::promise<std::expected<void, std::string>> installed;
  auto result = installed.get_future();
  out->thread_ = std::thread([keyboard, stop, pressed = std::move(pressed),
                              installed = std::move(installed)]() mutable {
    // The hook belongs to the thread that pumps it.
    auto hook = keyboard->install_hook();
    // The thread ends after reporting the error; start joins it.
    if (!hook) {
      installed.set_value(std::unexpected(hook.error()));
      return;
    }
    (*hook)->set_grab_plan({.keys = {kKeyH}});
    installed.set_value({});
    bool held_back = false;  // the H of a shortcut press, whose release is held back too
    Modifiers modifiers;
    auto proc = [&](const KeyEvent& event) {
      // Marked events pass untouched and do not count as modifiers either.
      if (event.marker != KeyMarker::none) return Verdict::pass;
      // Recorded before the key is tested, because the modifiers arrive as events of their own
      // ahead of the H.
      modifiers.see(event);
      if (event.vk != kKeyH) return Verdict::pass;
      // A release is swallowed only if its press was, even when Control or Shift went up first.
      // Otherwise the application would see a release without a press, or miss the release of an H
      // it did receive.
      if (!event.down) {
        return std::exchange(held_back, false) ? Verdict::swallow : Verdict::pass;
      }
      if (!modifiers.any(kControls) || !modifiers.any(kShifts) || modifiers.any(kOthers)) {
        return Verdict::pass;
      }
      held_back = true;
      pressed();
      return Verdict::swallow;
    };
    while (true) {
      // The lambda's own copy of the shared pointer keeps the stop event alive for the raw pointer
      // passed here. The separate is_signalled test ends the loop even if the pump returned for
      // another reason.
      const auto result = (*hook)->pump(std::chrono::seconds(1), stop.get(), proc);
      if (result == platform::keyboard::PumpResult::stop_signalled ||
          result == platform::keyboard::PumpResult::removed || stop->is_signalled()) {
        break;
      }
    }
    (*hook)->remove();
  });
  auto started = result.get();
  if (!started) {
    out->thread_.join();
    return std::unexpected(started.error());
  }
  return out;
}

OverlayShortcut::~OverlayShortcut() { stop(); }

// Signals first, since joining a thread that has not been told to stop would block. It must not be
// called from `pressed`, which runs on the very thread being joined.
void OverlayShortcut::stop() {
  if (stop_) stop_->signal();
  if (thread_.joinable()) thread_.join();
}

void register_overlay_shortcut(const shell::AppHandle& app) {
  auto state = app.try_state<OverlayShortcutState>();
  if (!state || !state->keyboard) {
    TAVIO_WARN(kOverlayTarget, "Global shortcut plugin missing; overlay shortcut not registered");
    return;
  }
  std::lock_guard lock(state->mutex);
  // The previous shortcut is stopped and joined before a new hook is installed, so two never run
  // side by side. If the new start fails, none is left running.
  state->running.reset();
  auto started = OverlayShortcut::start(state->keyboard(), [app] {
    // The hook's thread must return at once: the toggle runs where the windows live.
    (void)app.run_on_main_thread([app] { toggle_overlay(app); });
  });
  if (!started) {
    TAVIO_LOG_FIELDS(log::Level::error, kOverlayTarget,
                     ({{"shortcut", std::string(kOverlayShortcut)}, {"error", started.error()}}),
                     "Failed to register overlay global shortcut");
    return;
  }
  state->running = std::move(*started);
  TAVIO_LOG_FIELDS(log::Level::info, kOverlayTarget,
                   ({{"shortcut", std::string(kOverlayShortcut)}}),
                   "Overlay global shortcut registered");
}

void unregister_overlay_shortcut(const shell::AppHandle& app) {
  auto state = app.try_state<OverlayShortcutState>();
  if (!state) return;
  std::unique_ptr<OverlayShortcut> running;
  {
    std::lock_guard lock(state->mutex);
    // Moved out under the lock and stopped after it is released, so the mutex is not held while
    // the thread is joined.
    running = std::move(state->running);
  }
  if (running) running->stop();
}

}  // namespace tavio::rpa
