#pragma once
// HotkeyThreadMessage: what the hook procedure posts to the hot-key worker, and the queue that
// carries it (a thread's message queue: post from anywhere, one reader, a quit that wakes it).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace tavio::app::hotkey {

enum class HotkeyThreadMessage : std::uint32_t {
  ChordDown = 0x401,
  ChordUp = 0x402,
  KeyCaptured = 0x403,
  EscapePressed = 0x404,
  ChordCommitted = 0x405,
};

struct ThreadMessage {
  HotkeyThreadMessage message;
  std::uint32_t wparam = 0;
  std::uint32_t lparam = 0;
  friend bool operator==(const ThreadMessage&, const ThreadMessage&) = default;
};

class MessageQueue {
 public:
  // False once the queue has quit: nobody reads it any more.
  bool post(ThreadMessage message) {
    {
      std::lock_guard lock(mutex_);
      if (quit_) return false;
      queue_.push_back(message);
    }
    ready_.notify_one();
    return true;
  }
  // WM_QUIT: the reader's next get returns none once the messages before it are read.
  void post_quit() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    ready_.notify_all();
  }
  bool quit_posted() {
    std::lock_guard lock(mutex_);
    return quit_;
  }
  std::optional<ThreadMessage> get() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return quit_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    auto message = queue_.front();
    queue_.pop_front();
    return message;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<ThreadMessage> queue_;
  bool quit_ = false;
};

}  // namespace tavio::app::hotkey
