#pragma once
// Where the active keyboard layout's name comes from: the X keyboard extension on the desktop,
// a set answer in tests.

#include <expected>
#include <memory>
#include <string>

namespace tavio::app {

class KeyboardLayoutSource {
 public:
  virtual ~KeyboardLayoutSource() = default;
  // The active layout's name as the system gives it, or the system's description of a failure.
  virtual std::expected<std::string, std::string> active_layout() = 0;
};

// The layout of the active XKB group of the default display ("us", "de"...).
std::unique_ptr<KeyboardLayoutSource> make_xkb_layout_source();

class FixedLayoutSource final : public KeyboardLayoutSource {
 public:
  explicit FixedLayoutSource(std::expected<std::string, std::string> answer)
      : answer_(std::move(answer)) {}
  std::expected<std::string, std::string> active_layout() override { return answer_; }

 private:
  std::expected<std::string, std::string> answer_;
};

}  // namespace tavio::app
