#include "runtime/blocking_pool.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"

namespace tavio::runtime {

struct BlockingPool::State {
  Options options;
  mutable std::mutex mutex;
  std::condition_variable work_ready;
  std::deque<std::move_only_function<void()>> queue;
  std::map<std::thread::id, std::thread> threads;
  // Threads that left on their own after the keep-alive; joined by the next caller.
  std::vector<std::thread> finished;
  std::size_t idle = 0;
  bool stopping = false;

  // The pool of the pool thread running here, and whether its job has already counted the
  // thread as idle (job_handing_over).
  static thread_local State* current;
  static thread_local bool idle_early;

  void run_thread();
  void reap_finished(std::unique_lock<std::mutex>& lock);
};

void BlockingPool::State::reap_finished(std::unique_lock<std::mutex>& lock) {
  if (finished.empty()) return;
  std::vector<std::thread> done;
  done.swap(finished);
  lock.unlock();
  for (auto& thread : done) thread.join();
  lock.lock();
}

thread_local BlockingPool::State* BlockingPool::State::current = nullptr;
thread_local bool BlockingPool::State::idle_early = false;

void BlockingPool::job_handing_over() {
  State* state = State::current;
  if (state == nullptr || State::idle_early) return;
  std::lock_guard lock(state->mutex);
  ++state->idle;
  State::idle_early = true;
}

void BlockingPool::State::run_thread() {
  if (options.on_thread_start) options.on_thread_start();
  current = this;
  std::unique_lock lock(mutex);
  for (;;) {
    if (!std::exchange(idle_early, false)) ++idle;
    bool ready =
        work_ready.wait_for(lock, options.keep_alive, [&] { return stopping || !queue.empty(); });
    --idle;
    if (stopping) return;
    if (!ready) {
      // Idle for the whole keep-alive: leave, handing our own handle to be joined.
      auto self = threads.find(std::this_thread::get_id());
      finished.push_back(std::move(self->second));
      threads.erase(self);
      return;
    }
    auto job = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      TAVIO_ERROR("runtime::blocking", "blocking job failed: {}", e.what());
    } catch (...) {
      TAVIO_ERROR("runtime::blocking", "blocking job failed with an unknown exception");
    }
    job = nullptr;  // its captures are released before the thread waits again
    lock.lock();
  }
}

BlockingPool::BlockingPool(Options options) : state_(std::make_unique<State>()) {
  if (options.max_threads == 0) options.max_threads = 1;
  state_->options = std::move(options);
}

BlockingPool::~BlockingPool() { shutdown(); }

bool BlockingPool::submit(std::move_only_function<void()> job) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopping) {
    lock.unlock();
    job = nullptr;
    return false;
  }
  state_->reap_finished(lock);
  if (state_->stopping) return false;
  state_->queue.push_back(std::move(job));
  // Jobs already waiting for a thread count against the idle ones, so a burst of submits
  // starts as many threads as it needs.
  if (state_->idle < state_->queue.size() && state_->threads.size() < state_->options.max_threads) {
    std::string name = state_->options.thread_name.substr(0, 15);
    try {
      std::thread thread([state = state_.get(), name] {
        pthread_setname_np(pthread_self(), name.c_str());
        state->run_thread();
      });
      auto id = thread.get_id();
      state_->threads.emplace(id, std::move(thread));
    } catch (const std::system_error& e) {
      TAVIO_WARN("runtime::blocking", "cannot start a blocking thread: {}", e.what());
      if (state_->threads.empty()) {
        // Nobody would ever run it: hand the failure back instead of queueing forever.
        auto rejected = std::move(state_->queue.back());
        state_->queue.pop_back();
        lock.unlock();
        return false;
      }
    }
  }
  lock.unlock();
  state_->work_ready.notify_one();
  return true;
}

void BlockingPool::shutdown() {
  std::deque<std::move_only_function<void()>> dropped;
  std::vector<std::thread> to_join;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->queue);
    for (auto& [id, thread] : state_->threads) to_join.push_back(std::move(thread));
    state_->threads.clear();
    for (auto& thread : state_->finished) to_join.push_back(std::move(thread));
    state_->finished.clear();
  }
  state_->work_ready.notify_all();
  dropped.clear();
  for (auto& thread : to_join) thread.join();
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads.size();
}

std::size_t BlockingPool::idle_threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->idle;
}

}  // namespace tavio::runtime
