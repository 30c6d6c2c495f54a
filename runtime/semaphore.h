#pragma once
// A counting semaphore for coroutines. Permits go to waiters first-come first-served; a permit
// returns when its Permit is destroyed, and a cancelled waiter never takes one. Once closed,
// every waiting and later acquire fails with "closed"; permits already held stay valid.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

namespace tavio::runtime {

class Semaphore {
 public:
  struct Error {
    enum class Kind { closed, no_permits };
    Kind kind;
    // "semaphore closed" or "no permits available"
    std::string message() const;
    bool operator==(const Error&) const = default;
  };

  class Permit {
   public:
    Permit(Permit&& other) noexcept;
    Permit& operator=(Permit&& other) noexcept;
    ~Permit();
    void release();

   private:
    friend class Semaphore;
    struct State;
    explicit Permit(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
  };

  explicit Semaphore(std::size_t permits);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  boost::asio::awaitable<std::expected<Permit, Error>> acquire();
  // Never waits; "no permits available" also while others wait in line.
  std::expected<Permit, Error> try_acquire();
  void close();
  std::size_t available_permits() const;

 private:
  std::shared_ptr<Permit::State> state_;
};

}  // namespace tavio::runtime
