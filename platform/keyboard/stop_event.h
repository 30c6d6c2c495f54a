#pragma once
// A manual-reset wake-up for a thread that waits on the keyboard: once signalled it stays
// signalled. Pollable, so a pump can wait for it beside its input.

#include <memory>

#include "base/unique_fd.h"

namespace tavio::platform::keyboard {

class StopEvent {
 public:
  // None when the system refuses an event descriptor.
  static std::shared_ptr<StopEvent> create();
  void signal();
  bool is_signalled() const;
  int fd() const { return fd_.get(); }

 private:
  explicit StopEvent(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace tavio::platform::keyboard
