#pragma once
// Threads for work that blocks (file and device calls, child processes, synchronous
// libraries). A job starts as soon as a thread is free; the pool grows on demand up to its
// limit and lets threads that stay idle for the keep-alive time go. Jobs are never cancelled
// once started; jobs still queued at shutdown are dropped without running.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace tavio::runtime {

class BlockingPool {
 public:
  struct Options {
    std::size_t max_threads = 512;
    std::chrono::steady_clock::duration keep_alive = std::chrono::seconds(10);
    // Thread names are cut to the 15 characters the OS keeps.
    std::string thread_name = "tavio-blocking";
    // Runs first on every pool thread (the runtime uses it to make itself current there).
    std::function<void()> on_thread_start = nullptr;
  };

  explicit BlockingPool(Options options);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `job`; false (and the job is destroyed) once the pool has shut down. A job that
  // throws is logged and the thread goes on.
  bool submit(std::move_only_function<void()> job);

  // Called by a job on a pool thread when only its hand-over is left (waking whoever waits for
  // it): the thread counts as free from here, so a caller woken by that hand-over and
  // submitting again finds it instead of starting another thread. No effect elsewhere.
  static void job_handing_over();

  // Drops queued jobs, waits for running ones and joins every thread. Idempotent.
  void shutdown();

  std::size_t thread_count() const;
  std::size_t idle_threads() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tavio::runtime
