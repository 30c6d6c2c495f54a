#pragma once
// The asynchronous run time: worker threads running tasks (coroutines), a blocking pool for
// work that blocks, and a clock that is either real or virtual (paused) time for tests.
//
// - spawn(): runs a task; its JoinHandle joins (value, or cancelled / failed) or aborts it.
//   A task that throws reports to its joiner; it never ends the process.
// - spawn_detached(): runs a task nobody joins; a failure is logged with the task's name.
// - spawn_blocking(): runs a function on the blocking pool and awaits its result.
// - block_on(): runs a task to completion from a thread outside the runtime (main, tests).
//
// Virtual time (Options::virtual_time): one worker thread; time stands still while tasks run.
// While some thread waits in block_on(), and every task is idle, time jumps to the next
// deadline. advance() moves it by hand, stopping at every deadline on the way and letting the
// tasks woken there run until idle. "Idle" means no handler is ready, no blocking-pool job is in
// flight and no BusyToken is held: code that feeds the runtime from its own OS threads (or
// waits on real I/O) holds a BusyToken while that work is outstanding, so time cannot jump past
// it.
//
// Compiler hazards (g++ 12), both seen here:
// - a lambda with captures, or a braced aggregate, created inside a co_await expression is
//   destroyed twice. Name it first:
//     auto read = [path] { return read_file(path); };
//     auto bytes = co_await rt.spawn_blocking(std::move(read));
// - `if (co_await x) co_return ...;` crashes (illegal instruction). Await into a variable:
//     const bool ok = co_await x;
//     if (ok) co_return ...;

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <concepts>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/clock.h"
#include "runtime/join_handle.h"
#include "runtime/task_launch.h"
#include "runtime/wall_clock.h"

namespace tavio::runtime {

class Runtime;
class VirtualClock;

namespace detail {

template <typename T>
struct is_awaitable : std::false_type {};
template <typename T>
struct is_awaitable<boost::asio::awaitable<T>> : std::true_type {};

}  // namespace detail

// A callable that makes a task, such as a coroutine lambda.
template <typename F>
concept TaskFactory = std::invocable<F&> && detail::is_awaitable<std::invoke_result_t<F&>>::value;

namespace detail {

class BlockingJob;

// Lets a callable that makes a coroutine (often a capturing lambda) live as long as the task.
template <TaskFactory F>
auto call_owned(F factory) -> std::invoke_result_t<F&> {
  co_return co_await factory();
}

template <typename R, typename Slot>
std::expected<R, JoinError> take_blocking_result(Slot& slot) {
  if constexpr (std::is_void_v<R>) {
    return {};
  } else {
    return std::move(*slot);
  }
}

// Runs `job` on the runtime's blocking pool and waits for it; the job stores its own result.
// Returns the job's failure text, if it threw. A cancelled waiter stops waiting at once (a job
// not yet started is dropped, a running one finishes unobserved).
boost::asio::awaitable<std::optional<std::string>> run_blocking(
    Runtime& runtime, std::move_only_function<void()> job);

}  // namespace detail

// Keeps a virtual-time runtime from jumping time while held (no effect on real time). Taken
// before the outside work is started, released after its result has been handed to the
// runtime; it must not outlive the runtime.
class BusyToken {
 public:
  BusyToken() = default;
  BusyToken(BusyToken&& other) noexcept;
  BusyToken& operator=(BusyToken&& other) noexcept;
  ~BusyToken();
  void release();

 private:
  friend class Runtime;
  explicit BusyToken(Runtime* runtime) : runtime_(runtime) {}
  Runtime* runtime_ = nullptr;
};

class Runtime {
 public:
  struct Options {
    // 0: one per logical processor. Virtual time always uses one.
    std::size_t worker_threads = 0;
    // Worker threads are named this (cut to 15 characters); blocking threads add "-b".
    std::string thread_name = "tavio-rt";
    std::size_t max_blocking_threads = 512;
    bool virtual_time = false;
    // The wall clock's reading at start; from there it moves exactly as far as the runtime's
    // clock (on virtual time: only when virtual time moves). Unset: the machine's wall clock on
    // real time, the real reading at start on virtual time.
    std::optional<WallTimePoint> wall_start = std::nullopt;
  };

  Runtime();
  explicit Runtime(Options options);
  // Like the constructor, with the failure (threads that cannot be started) as a value.
  static std::expected<std::unique_ptr<Runtime>, std::string> create(Options options);
  // Stops the workers, drops unfinished tasks (their frames are destroyed, so their guards
  // run; joiners see cancelled) and waits for running blocking jobs.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The runtime whose worker or blocking thread is calling (or that the calling thread has
  // entered), else nullptr.
  static Runtime* current();

  // Makes this runtime current on the calling plain thread while the guard lives, so that
  // now(), sleep() and Interval there follow this runtime's clock (virtual time in tests).
  class EnterGuard {
   public:
    EnterGuard(EnterGuard&&) = delete;
    ~EnterGuard();

   private:
    friend class Runtime;
    explicit EnterGuard(Runtime* previous) : previous_(previous) {}
    Runtime* previous_;
  };
  [[nodiscard]] EnterGuard enter();

  const std::string& name() const;
  std::size_t worker_count() const;
  boost::asio::any_io_executor executor() const;
  Clock& clock() const;
  TimePoint now() const { return clock().now(); }
  // The date and time of day its tasks read (runtime::wall_clock()).
  WallClock& wall_clock() const;

  template <typename T>
  JoinHandle<T> spawn(boost::asio::awaitable<T> task) {
    auto state = std::make_shared<detail::TaskState<T>>(new_task_executor());
    detail::launch_task(state->executor(), detail::run_spawned(std::move(task), state),
                        state->cancel_slot());
    return JoinHandle<T>(std::move(state));
  }

  // Keeps the callable (and what it captures) alive until the task ends.
  template <TaskFactory F>
  auto spawn(F factory) {
    return spawn(detail::call_owned(std::move(factory)));
  }

  void spawn_detached(boost::asio::awaitable<void> task, std::string name);

  template <typename F, typename R = std::invoke_result_t<F&>>
  boost::asio::awaitable<std::expected<R, JoinError>> spawn_blocking(F function) {
    // Shared with the job: a waiter that is cancelled leaves the job running on its own.
    auto result = std::make_shared<std::optional<std::conditional_t<std::is_void_v<R>, bool, R>>>();
    // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    std::move_only_function<void()> job = [result, function = std::move(function)]() mutable {
      if constexpr (std::is_void_v<R>) {
        function();
        result->emplace(true);
      } else {
        result->emplace(function());
      }
    };
    auto failure = co_await detail::run_blocking(*this, std::move(job));
    if (failure) co_return std::unexpected(JoinError{JoinError::Kind::failed, std::move(*failure)});
    co_return detail::take_blocking_result<R>(*result);
  }

  // Runs `task` to completion and returns its value, or rethrows what it threw
  // (operation_aborted when it was cancelled). Not callable from a worker thread.
  template <typename T>
  T block_on(boost::asio::awaitable<T> task) {
    auto handle = spawn(std::move(task));
    wait_blocking(*handle.state());
    return handle.state()->take_or_throw();
  }

  template <TaskFactory F>
  auto block_on(F factory) {
    return block_on(detail::call_owned(std::move(factory)));
  }

  // Virtual time only (logic_error otherwise, or from a worker thread): see the file comment.
  void advance(Duration by);
  // The virtual clock, or nullptr on real time.
  VirtualClock* virtual_clock() const;

  BusyToken hold_busy();

  // Threads of the blocking pool right now (idle ones included).
  std::size_t blocking_threads() const;

 private:
  friend class BusyToken;
  friend class detail::BlockingJob;
  friend boost::asio::awaitable<std::optional<std::string>> detail::run_blocking(
      Runtime&, std::move_only_function<void()>);
  struct Impl;

  boost::asio::any_io_executor new_task_executor() const;
  void wait_blocking(detail::TaskCore& task);
  void acquire_busy();
  void release_busy();

  std::unique_ptr<Impl> impl_;
};

}  // namespace tavio::runtime
