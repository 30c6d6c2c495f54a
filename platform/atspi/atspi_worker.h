#pragma once
// libatspi keeps process-wide state and is not safe from several threads, so one thread owns it:
// jobs are queued to that thread and run there one at a time, inside its own GLib main context
// (which also keeps libatspi's cache current from the applications' events). The thread starts,
// and connects to the accessibility bus, with the first job; a connection that failed is tried
// again with the next job. Callers wait for a job's result up to a deadline; a job that is late
// still runs, its result is dropped. Only one worker at a time may hold the connection; once
// made, it stays open for the rest of the process and passes to the next worker.
//
// Jobs may call libatspi freely; accessible objects must not leave the job (they belong to the
// worker's thread).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/atspi/atspi_error.h"
#include "platform/atspi/call_bound.h"

namespace tavio::platform::atspi {

class AtspiWorker {
 public:
  struct Options {
    // The longest one D-Bus call to an application may take, also for applications that have
    // just started (libatspi's own default gives those 15 s).
    std::chrono::milliseconds call_timeout{800};
  };

  AtspiWorker();
  explicit AtspiWorker(Options options);
  ~AtspiWorker();
  AtspiWorker(const AtspiWorker&) = delete;
  AtspiWorker& operator=(const AtspiWorker&) = delete;

  // Runs `job` on the worker's thread and returns its result, or Unavailable (no accessibility
  // bus), Timeout (not done within `deadline`), Stopped (shut down), Failed (the job threw).
  template <class F>
  auto run(F job, std::chrono::milliseconds deadline)
      -> std::expected<std::invoke_result_t<F&>, AtspiError>;

  // The same, for work that must be over by `calls_until` (a search's deadline): `job` is given
  // the CallBound of its calls, whose next() it asks before each D-Bus call, so that no call
  // waits past that time (nor longer than the call time-out, which is put back after the job);
  // the caller waits no longer either.
  template <class F>
  auto run_until(F job, std::chrono::steady_clock::time_point calls_until)
      -> std::expected<std::invoke_result_t<F&, CallBound&>, AtspiError>;

  // The longest one call may take outside run_until.
  std::chrono::milliseconds call_timeout() const;

  // Ends the thread after the job in progress; queued jobs answer Stopped. Idempotent.
  void shutdown();

 private:
  // Called on the worker's thread: with nullptr once connected, else with why not.
  using Job = std::move_only_function<void(const AtspiError* failure)>;
  void post(Job job);
  // `bounded`: the job changes the call time-out, which is put back after it.
  template <class F>
  auto run_bounded(F job, std::chrono::milliseconds wait, bool bounded)
      -> std::expected<std::invoke_result_t<F&>, AtspiError>;
  // Worker-thread only: puts the call time-out back.
  void restore_call_timeout();

  struct State;
  std::shared_ptr<State> state_;
};

namespace detail {

template <class R>
struct JobSlot {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::expected<R, AtspiError>> result;

  void set(std::expected<R, AtspiError> value) {
    {
      std::lock_guard lock(mutex);
      if (!result) result.emplace(std::move(value));
    }
    done.notify_all();
  }
};

}  // namespace detail

template <class F>
auto AtspiWorker::run(F job, std::chrono::milliseconds deadline)
    -> std::expected<std::invoke_result_t<F&>, AtspiError> {
  return run_bounded(std::move(job), deadline, false);
}

template <class F>
auto AtspiWorker::run_until(F job, std::chrono::steady_clock::time_point calls_until)
    -> std::expected<std::invoke_result_t<F&, CallBound&>, AtspiError> {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(calls_until - std::chrono::steady_clock::now());
  // The job's calls end by then; the pause lets its answer come back.
  constexpr std::chrono::milliseconds kAnswerPause{20};
  return run_bounded(
      [calls_until, longest = call_timeout(), job = std::move(job)]() mutable {
        CallBound bound(calls_until, longest);
        return job(bound);
      },
      std::max(left, std::chrono::milliseconds(0)) + kAnswerPause, true);
}

template <class F>
auto AtspiWorker::run_bounded(F job, std::chrono::milliseconds deadline, bool bounded)
    -> std::expected<std::invoke_result_t<F&>, AtspiError> {
  using R = std::invoke_result_t<F&>;
  auto slot = std::make_shared<detail::JobSlot<R>>();
  post([this, slot, bounded, job = std::move(job)](const AtspiError* failure) mutable {
    if (failure != nullptr) {
      slot->set(std::unexpected(*failure));
      return;
    }
    struct PutBack {
      AtspiWorker* worker;
      bool bounded;
      ~PutBack() {
        if (bounded) worker->restore_call_timeout();
      }
    } put_back{this, bounded};
    try {
      if constexpr (std::is_void_v<R>) {
        job();
        slot->set({});
      } else {
        slot->set(job());
      }
    } catch (const std::exception& e) {
      slot->set(std::unexpected(AtspiError{AtspiError::Kind::Failed, e.what()}));
    } catch (...) {
      slot->set(
          std::unexpected(AtspiError{AtspiError::Kind::Failed, "The accessibility job failed"}));
    }
  });
  std::unique_lock lock(slot->mutex);
  if (!slot->done.wait_for(lock, deadline, [&] { return slot->result.has_value(); })) {
    return std::unexpected(
        AtspiError{AtspiError::Kind::Timeout, "The accessibility call did not finish in time"});
  }
  return std::move(*slot->result);
}

}  // namespace tavio::platform::atspi
