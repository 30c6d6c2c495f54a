#pragma once
// A spawned task that belongs to one owner: letting it go (destruction, reassignment or
// `abort`) asks the task to stop without waiting for it. A moved-from owner holds nothing.

#include <optional>
#include <utility>

#include "runtime/join_handle.h"

namespace tavio::quorvelle {

class OwnedTask {
 public:
  OwnedTask() = default;
  explicit OwnedTask(runtime::JoinHandle<void> handle) : handle_(std::move(handle)) {}
  OwnedTask(OwnedTask&& other) noexcept : handle_(std::exchange(other.handle_, std::nullopt)) {}
  OwnedTask& operator=(OwnedTask&& other) noexcept {
    if (this != &other) {
      abort();
      handle_ = std::exchange(other.handle_, std::nullopt);
    }
    return *this;
  }
  OwnedTask(const OwnedTask&) = delete;
  OwnedTask& operator=(const OwnedTask&) = delete;
  ~OwnedTask() { abort(); }

  // Requests the task's end and lets the handle go.
  void abort() {
    if (!handle_) return;
    handle_->abort();
    handle_.reset();
  }
  bool held() const { return handle_.has_value(); }
  // For tests that wait for a task to end on its own.
  const std::optional<runtime::JoinHandle<void>>& handle() const { return handle_; }

 private:
  std::optional<runtime::JoinHandle<void>> handle_;
};

}  // namespace tavio::quorvelle
