#pragma once
// A mutex around a value that remembers when a holder left by an exception. The mark is never
// cleared: whoever locks afterwards is told and decides how to go on with the data as found.

#include <atomic>
#include <exception>
#include <mutex>

namespace tavio::app::audio {

template <typename T>
class PoisonableMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonableMutex& owner)
        : owner_(owner),
          lock_(owner.mu_),
          exceptions_at_entry_(std::uncaught_exceptions()),
          was_poisoned_(owner.poisoned_.load()) {}
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_at_entry_) owner_.poisoned_ = true;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    bool was_poisoned() const { return was_poisoned_; }
    T& operator*() { return owner_.value_; }
    T* operator->() { return &owner_.value_; }

   private:
    PoisonableMutex& owner_;
    std::lock_guard<std::mutex> lock_;
    int exceptions_at_entry_;
    bool was_poisoned_;
  };

  Guard lock() { return Guard(*this); }

 private:
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace tavio::app::audio
