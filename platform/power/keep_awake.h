#pragma once
// Keeps the machine and its display awake while something long-running (a recording) goes on.
// A request gives a hold; the previous state comes back when the hold is destroyed. A refused
// request is an error the caller may ignore: nothing has changed then.

#include <expected>
#include <memory>
#include <string>

namespace tavio::platform::power {

class KeepAwakeHold {
 public:
  virtual ~KeepAwakeHold() = default;
};

class KeepAwake {
 public:
  virtual ~KeepAwake() = default;
  // May block briefly (it asks the desktop session).
  virtual std::expected<std::unique_ptr<KeepAwakeHold>, std::string> request() = 0;
};

// The desktop session's inhibit; the recorded sim backend when TAVIO_PLATFORM is "sim".
std::shared_ptr<KeepAwake> make_keep_awake();

}  // namespace tavio::platform::power
