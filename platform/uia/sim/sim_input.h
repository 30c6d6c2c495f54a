#pragma once
// Simulated synthetic input: every event goes to the timeline ("move 10,20", "button left
// click", "key ctrl down", "text hello", "wheel vertical -3"), and the keyboard and mouse keep
// their state (pointer position, keys held down, buttons pressed) across drivers as real
// devices do. Faults are injected per step: the next step whose timeline text starts with a
// given prefix fails with a given text and is not sent.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/uia/input_driver.h"
#include "platform/uia/sim/event_log.h"
#include "platform/uia/sim/sim_clock.h"

namespace tavio::platform::uia::sim {

class SimInput final : public InputDevice, public std::enable_shared_from_this<SimInput> {
 public:
  // `screen`: the pointer stays inside it.
  SimInput(std::shared_ptr<EventLog> log, std::shared_ptr<SimClock> clock,
           Rect screen = {0, 0, 1920, 1080});

  std::expected<std::unique_ptr<InputDriver>, std::string> open(DriverSettings settings) override;
  std::string_view name() const override { return "sim"; }

  // The next open fails with `message`.
  void fail_open(std::string message);
  // The next step whose timeline text starts with `prefix` fails with `message`.
  void fail_next(std::string prefix, std::string message);
  void fail_pointer_read(std::string message);

  Point pointer() const;
  // Keys held down now, by their text, with how often each is down.
  std::map<std::string, int> held_keys() const;
  std::set<MouseButton> pressed_buttons() const;
  int drivers_opened() const;
  int drivers_open() const;

 private:
  friend class SimDriver;
  using Step = InputDriver::Step;

  // Runs one step: an injected fault, or `apply` under the lock and a timeline entry.
  template <typename Apply>
  Step step(const std::string& what, Apply apply);
  void closed(const std::vector<Key>& still_held, bool release);
  std::expected<Point, std::string> read_pointer();

  std::shared_ptr<EventLog> log_;
  std::shared_ptr<SimClock> clock_;
  const Rect screen_;
  mutable std::mutex mutex_;
  Point pointer_{0, 0};
  std::map<std::string, int> held_;
  std::set<MouseButton> buttons_;
  std::optional<std::string> open_fault_;
  std::vector<std::pair<std::string, std::string>> step_faults_;
  std::optional<std::string> pointer_fault_;
  int opened_ = 0;
  int open_now_ = 0;
};

}  // namespace tavio::platform::uia::sim
