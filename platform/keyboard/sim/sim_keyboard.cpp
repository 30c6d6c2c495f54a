#include "platform/keyboard/sim/sim_keyboard.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <atomic>
#include <cstdint>

namespace tavio::platform::keyboard {

class SimKeyboard::Hook final : public KeyboardHook {
 public:
  explicit Hook(std::shared_ptr<SimKeyboard> board)
      : board_(std::move(board)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  void deliver(const KeyEvent& event) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(event);
    }
    wake();
  }

  PumpResult pump(std::chrono::milliseconds timeout, const StopEvent* stop,
                  const HookProc& proc) override {
    if (removed_) return PumpResult::removed;
    pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {stop ? stop->fd() : -1, POLLIN, 0}};
    ::poll(fds, 2, static_cast<int>(timeout.count()));
    if (stop && stop->is_signalled()) return PumpResult::stop_signalled;
    std::uint64_t count = 0;
    [[maybe_unused]] auto got = ::read(wake_.get(), &count, sizeof count);
    bool any = false;
    while (true) {
      KeyEvent event;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty() || removed_) break;
        event = queue_.front();
        queue_.pop_front();
      }
      any = true;
      board_->judged(event, proc(event));
    }
    if (removed_) return PumpResult::removed;
    return any ? PumpResult::handled : PumpResult::timed_out;
  }

  void set_grab_plan(GrabPlan plan) override {
    std::lock_guard lock(board_->mutex_);
    board_->plan_ = std::move(plan);
  }
  void remove() override {
    removed_ = true;
    wake();
  }
  bool removed() const override { return removed_; }

 private:
  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
  }

  std::shared_ptr<SimKeyboard> board_;
  UniqueFd wake_;
  std::mutex mutex_;
  std::deque<KeyEvent> queue_;
  std::atomic<bool> removed_{false};
};

SimKeyboard::SimKeyboard() = default;

std::expected<std::shared_ptr<KeyboardHook>, std::string> SimKeyboard::install_hook() {
  std::lock_guard lock(mutex_);
  if (install_error_) {
    auto error = std::move(*install_error_);
    install_error_.reset();
    return std::unexpected(std::move(error));
  }
  auto hook = std::make_shared<Hook>(shared_from_this());
  live_ = hook;
  ++installs_;
  return hook;
}

void SimKeyboard::inject_marker(KeyMarker marker) {
  std::shared_ptr<Hook> hook;
  {
    std::lock_guard lock(mutex_);
    if (deaf_) return;
    hook = live_.lock();
  }
  if (!hook || hook->removed()) return;
  hook->deliver({0x07, false, true, marker});
  hook->deliver({0x07, false, false, marker});
}

bool SimKeyboard::physically_down(std::uint16_t vk) {
  std::lock_guard lock(mutex_);
  return down_.contains(vk);
}

void SimKeyboard::type(KeyEvent event) {
  std::shared_ptr<Hook> hook;
  {
    std::lock_guard lock(mutex_);
    if (event.down) {
      down_.insert(event.vk);
    } else {
      down_.erase(event.vk);
    }
    if (!deaf_) hook = live_.lock();
  }
  if (hook && !hook->removed()) {
    hook->deliver(event);
  } else {
    judged(event, Verdict::pass);
  }
}

void SimKeyboard::set_physically_down(std::uint16_t vk, bool down) {
  std::lock_guard lock(mutex_);
  if (down) {
    down_.insert(vk);
  } else {
    down_.erase(vk);
  }
}

void SimKeyboard::set_deaf(bool deaf) {
  std::lock_guard lock(mutex_);
  deaf_ = deaf;
}

void SimKeyboard::fail_next_install(std::string error) {
  std::lock_guard lock(mutex_);
  install_error_ = std::move(error);
}

void SimKeyboard::judged(const KeyEvent& event, Verdict verdict) {
  {
    std::lock_guard lock(mutex_);
    (verdict == Verdict::pass ? passed_ : swallowed_).push_back(event);
  }
  changed_.notify_all();
}

bool SimKeyboard::wait_judged(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout,
                           [&] { return passed_.size() + swallowed_.size() >= count; });
}

std::vector<KeyEvent> SimKeyboard::passed() const {
  std::lock_guard lock(mutex_);
  return passed_;
}

std::vector<KeyEvent> SimKeyboard::swallowed() const {
  std::lock_guard lock(mutex_);
  return swallowed_;
}

int SimKeyboard::installs() const {
  std::lock_guard lock(mutex_);
  return installs_;
}

GrabPlan SimKeyboard::grab_plan() const {
  std::lock_guard lock(mutex_);
  return plan_;
}

}  // namespace tavio::platform::keyboard
