#pragma once
// A keyboard in memory: tests type keys, the installed hook's procedure judges them on the
// pumping thread, and what passed is what the focused application would have received. A
// hook can be made deaf, as a hook the system dropped, to exercise the health ping.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "base/unique_fd.h"
#include "platform/keyboard/keyboard_hook.h"

namespace tavio::platform::keyboard {

class SimKeyboard final : public KeyboardPlatform,
                          public std::enable_shared_from_this<SimKeyboard> {
 public:
  SimKeyboard();

  std::expected<std::shared_ptr<KeyboardHook>, std::string> install_hook() override;
  void inject_marker(KeyMarker marker) override;
  bool physically_down(std::uint16_t vk) override;

  // A typed key: the physical state changes and the event goes to the newest live hook.
  void type(KeyEvent event);
  void press(std::uint16_t vk, bool extended = false) { type({vk, extended, true}); }
  void release(std::uint16_t vk, bool extended = false) { type({vk, extended, false}); }
  // The physical state only, as a key whose events the hook missed.
  void set_physically_down(std::uint16_t vk, bool down);

  // A deaf hook stays installed but no event reaches it.
  void set_deaf(bool deaf);
  void fail_next_install(std::string error);

  // What the procedure let through and what it swallowed, in order; waits up to `timeout`
  // for `count` judged events in all.
  bool wait_judged(std::size_t count, std::chrono::milliseconds timeout);
  std::vector<KeyEvent> passed() const;
  std::vector<KeyEvent> swallowed() const;
  int installs() const;
  GrabPlan grab_plan() const;

  class Hook;

 private:
  friend class Hook;
  void judged(const KeyEvent& event, Verdict verdict);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::weak_ptr<Hook> live_;
  std::set<std::uint16_t> down_;
  std::vector<KeyEvent> passed_;
  std::vector<KeyEvent> swallowed_;
  bool deaf_ = false;
  int installs_ = 0;
  std::optional<std::string> install_error_;
  GrabPlan plan_;
};

}  // namespace tavio::platform::keyboard
