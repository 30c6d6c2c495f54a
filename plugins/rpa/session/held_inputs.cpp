#include "plugins/rpa/session/held_inputs.h"

#include <algorithm>

#include "base/log.h"

namespace tavio::rpa {
namespace {

constexpr std::string_view kHeldInputsTarget = "rpa::session";

template <typename T>
void forget_one(std::vector<T>& list, const T& item) {
  auto it = std::ranges::find(list, item);
  if (it != list.end()) list.erase(it);
}

}  // namespace

void HeldInputs::pressed(platform::uia::MouseButton button) {
  std::lock_guard lock(mutex_);
  if (std::ranges::find(buttons_, button) == buttons_.end()) buttons_.push_back(button);
}

void HeldInputs::released(platform::uia::MouseButton button) {
  std::lock_guard lock(mutex_);
  forget_one(buttons_, button);
}

void HeldInputs::pressed(const platform::uia::Key& key) {
  std::lock_guard lock(mutex_);
  keys_.push_back(key);
}

void HeldInputs::released(const platform::uia::Key& key) {
  std::lock_guard lock(mutex_);
  forget_one(keys_, key);
}

bool HeldInputs::empty() const {
  std::lock_guard lock(mutex_);
  return buttons_.empty() && keys_.empty();
}

int HeldInputs::release_all(platform::uia::InputDevice& device) {
  std::vector<platform::uia::MouseButton> buttons;
  std::vector<platform::uia::Key> keys;
  {
    std::lock_guard lock(mutex_);
    buttons.swap(buttons_);
    keys.swap(keys_);
  }
  if (buttons.empty() && keys.empty()) return 0;
  auto driver = device.open({});
  if (!driver) {
    TAVIO_WARN(kHeldInputsTarget, "could not release held input: {}", driver.error());
    return 0;
  }
  int released = 0;
  for (auto button : buttons) {
    auto sent = (*driver)->button(button, platform::uia::Press::up);
    if (sent) ++released;
    else TAVIO_WARN(kHeldInputsTarget, "could not release mouse button {}: {}", platform::uia::button_text(button), sent.error());
  }
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    auto sent = (*driver)->key(*it, platform::uia::Press::up);
    if (sent) ++released;
    else TAVIO_WARN(kHeldInputsTarget, "could not release key {}: {}", platform::uia::key_text(*it), sent.error());
  }
  TAVIO_INFO(kHeldInputsTarget, "released {} held buttons and keys", released);
  return released;
}

}  // namespace tavio::rpa
