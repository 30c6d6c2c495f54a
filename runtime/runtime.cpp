#include "runtime/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "base/log.h"
#include "runtime/blocking_pool.h"
#include "runtime/time.h"
#include "runtime/virtual_clock.h"

namespace tavio::runtime {

namespace {

// Which runtime the calling thread belongs to, and in which role.
thread_local Runtime* t_current = nullptr;
thread_local Runtime* t_worker_of = nullptr;
thread_local Runtime* t_blocking_of = nullptr;

void set_thread_name(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

using ParkedHandler = WaitHandler;
using detail::post_completion;

}  // namespace

struct Runtime::Impl {
  Options options;
  std::size_t worker_count = 1;
  std::unique_ptr<VirtualClock> virtual_clock;
  Clock* clock = &real_clock();
  // Follows `clock`, so declared after it (and destroyed before).
  std::unique_ptr<DerivedWallClock> derived_wall_clock;
  WallClock* wall_clock = &system_wall_clock();
  std::unique_ptr<BlockingPool> pool;
  // Destroyed first on shutdown (reset explicitly) so that task frames still pending are
  // destroyed while the clock and the pool exist.
  std::optional<boost::asio::io_context> io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  // The io_context's own executor, kept apart from `io`: tasks spawned while `io` is being
  // destroyed still need it.
  boost::asio::any_io_executor io_executor;
  std::vector<std::thread> workers;
  bool shut_down = false;
  // Set once the workers have stopped for good: nothing runs any more, and tasks spawned from
  // then on (by the guards of dropped tasks) go straight to the io_context, whose shutdown
  // destroys them. A strand made at that point would outlive the strand service's shutdown and
  // keep its queued task, which holds the strand, forever.
  std::atomic<bool> dropping_tasks{false};

  std::atomic<std::size_t> busy{0};
  // Virtual-time driving, guarded by drive_mutex.
  std::mutex drive_mutex;
  std::condition_variable advance_done;
  // Tasks that threads wait for in block_on(); only those not yet finished let time jump.
  std::vector<detail::TaskCore*> block_on_tasks;
  std::optional<TimePoint> advance_target;

  ~Impl() { shutdown(); }

  void wake() {
    boost::asio::post(*io, [] {});
  }

  void run_worker(Runtime* runtime);
  void drive_virtual_time();
  void shutdown();
};

void Runtime::Impl::run_worker(Runtime* runtime) {
  t_current = runtime;
  t_worker_of = runtime;
  set_thread_name(options.thread_name);
  for (;;) {
    try {
      if (virtual_clock) {
        drive_virtual_time();
      } else {
        io->run();
      }
      return;
    } catch (const std::exception& e) {
      TAVIO_ERROR("runtime", "a handler threw out of the run time '{}': {}", options.thread_name,
                  e.what());
    } catch (...) {
      TAVIO_ERROR("runtime", "a handler threw out of the run time '{}'", options.thread_name);
    }
  }
}

// The one worker of a virtual-time runtime. What may move the time is read before polling: all
// work that arrived before a state change (a job's result is posted before its busy count is
// released) is then seen by the poll, so time never jumps past work that is already there.
void Runtime::Impl::drive_virtual_time() {
  for (;;) {
    if (io->stopped()) return;
    std::size_t busy_now;
    std::size_t waiters;
    std::optional<TimePoint> target;
    {
      std::lock_guard lock(drive_mutex);
      busy_now = busy.load(std::memory_order_acquire);
      // A finished task's waiter is about to leave: time must not jump on its account.
      waiters = static_cast<std::size_t>(std::ranges::count_if(
          block_on_tasks, [](detail::TaskCore* t) { return !t->is_finished(); }));
      target = advance_target;
    }
    if (io->poll() > 0) continue;
    if (io->stopped()) return;
    if (busy_now == 0) {
      auto next = virtual_clock->next_deadline();
      if (target) {
        if (next && *next <= *target) {
          virtual_clock->advance_to(*next);
        } else if (virtual_clock->now() < *target) {
          virtual_clock->advance_to(*target);
        } else {
          std::lock_guard lock(drive_mutex);
          advance_target.reset();
          advance_done.notify_all();
        }
        continue;
      }
      if (waiters > 0 && next) {
        virtual_clock->advance_to(*next);
        continue;
      }
    }
    io->run_one();
  }
}

void Runtime::Impl::shutdown() {
  {
    std::lock_guard lock(drive_mutex);
    if (shut_down) return;
    shut_down = true;
  }
  work.reset();
  if (io) io->stop();
  for (auto& worker : workers) {
    if (worker.joinable()) worker.join();
  }
  dropping_tasks.store(true, std::memory_order_release);
  if (pool) pool->shutdown();
  if (virtual_clock) virtual_clock->drop_pending();
  {
    // Anyone still waiting for an advance would wait forever.
    std::lock_guard lock(drive_mutex);
    advance_target.reset();
    advance_done.notify_all();
  }
  io.reset();
}

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  impl.options = std::move(options);
  std::size_t workers = impl.options.worker_threads;
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  if (impl.options.virtual_time) {
    workers = 1;
    impl.virtual_clock = std::make_unique<VirtualClock>();
    impl.clock = impl.virtual_clock.get();
  }
  if (impl.options.virtual_time || impl.options.wall_start) {
    impl.derived_wall_clock = std::make_unique<DerivedWallClock>(
        *impl.clock, impl.options.wall_start.value_or(std::chrono::system_clock::now()));
    impl.wall_clock = impl.derived_wall_clock.get();
  }
  impl.worker_count = workers;
  impl.pool = std::make_unique<BlockingPool>(BlockingPool::Options{
      .max_threads = impl.options.max_blocking_threads,
      .thread_name = impl.options.thread_name.substr(0, 13) + "-b",
      .on_thread_start =
          [this] {
            t_current = this;
            t_blocking_of = this;
          },
  });
  impl.io.emplace(static_cast<int>(workers));
  impl.io_executor = impl.io->get_executor();
  impl.work.emplace(impl.io->get_executor());
  impl.workers.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    impl.workers.emplace_back([this] { impl_->run_worker(this); });
  }
}

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::create(Options options) {
  try {
    return std::make_unique<Runtime>(std::move(options));
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

Runtime::~Runtime() { impl_->shutdown(); }

Runtime* Runtime::current() { return t_current; }

Runtime::EnterGuard Runtime::enter() { return EnterGuard(std::exchange(t_current, this)); }

Runtime::EnterGuard::~EnterGuard() { t_current = previous_; }

const std::string& Runtime::name() const { return impl_->options.thread_name; }

std::size_t Runtime::worker_count() const { return impl_->worker_count; }

boost::asio::any_io_executor Runtime::executor() const { return impl_->io_executor; }

Clock& Runtime::clock() const { return *impl_->clock; }

WallClock& Runtime::wall_clock() const { return *impl_->wall_clock; }

VirtualClock* Runtime::virtual_clock() const { return impl_->virtual_clock.get(); }

std::size_t Runtime::blocking_threads() const { return impl_->pool->thread_count(); }

boost::asio::any_io_executor Runtime::new_task_executor() const {
  // A task's body and its cancellation must never run concurrently: with several workers each
  // task gets its own strand; one worker runs one handler at a time already, and a runtime
  // dropping its tasks runs none at all.
  if (impl_->worker_count == 1 || impl_->dropping_tasks.load(std::memory_order_acquire)) {
    return impl_->io_executor;
  }
  return boost::asio::make_strand(*impl_->io);
}

void Runtime::spawn_detached(boost::asio::awaitable<void> task, std::string name) {
  detail::launch_task(new_task_executor(), detail::run_detached(std::move(task), std::move(name)),
                      {});
}

void Runtime::wait_blocking(detail::TaskCore& task) {
  if (t_worker_of == this) {
    throw std::logic_error("block_on() called on a worker thread of the same runtime");
  }
  const bool virtual_time = impl_->virtual_clock != nullptr;
  // A blocking job waiting here must not hold the time still for the task it waits for.
  const bool from_blocking_job = virtual_time && t_blocking_of == this;
  if (virtual_time) {
    {
      std::lock_guard lock(impl_->drive_mutex);
      impl_->block_on_tasks.push_back(&task);
    }
    if (from_blocking_job) release_busy();
    impl_->wake();
  }
  task.wait_blocking();
  if (virtual_time) {
    if (from_blocking_job) acquire_busy();
    std::lock_guard lock(impl_->drive_mutex);
    auto& tasks = impl_->block_on_tasks;
    tasks.erase(std::ranges::find(tasks, &task));
  }
}

void Runtime::advance(Duration by) {
  if (!impl_->virtual_clock) throw std::logic_error("advance() needs a runtime with virtual time");
  if (t_worker_of == this) {
    throw std::logic_error("advance() called on a worker thread of the same runtime");
  }
  std::unique_lock lock(impl_->drive_mutex);
  // One advance at a time; a second one starts from where the first ended.
  impl_->advance_done.wait(lock, [&] { return !impl_->advance_target || impl_->shut_down; });
  if (impl_->shut_down) return;
  impl_->advance_target =
      saturating_add(impl_->virtual_clock->now(), std::max(by, Duration::zero()));
  impl_->wake();
  impl_->advance_done.wait(lock, [&] { return !impl_->advance_target; });
}

BusyToken Runtime::hold_busy() {
  acquire_busy();
  return BusyToken(this);
}

void Runtime::acquire_busy() { impl_->busy.fetch_add(1, std::memory_order_acq_rel); }

void Runtime::release_busy() {
  if (impl_->busy.fetch_sub(1, std::memory_order_acq_rel) == 1 && impl_->virtual_clock) {
    impl_->wake();
  }
}

BusyToken::BusyToken(BusyToken&& other) noexcept
    : runtime_(std::exchange(other.runtime_, nullptr)) {}

BusyToken& BusyToken::operator=(BusyToken&& other) noexcept {
  if (this != &other) {
    release();
    runtime_ = std::exchange(other.runtime_, nullptr);
  }
  return *this;
}

BusyToken::~BusyToken() { release(); }

void BusyToken::release() {
  if (auto* runtime = std::exchange(runtime_, nullptr)) runtime->release_busy();
}

namespace detail {

namespace {

struct BlockingCall {
  explicit BlockingCall(boost::asio::any_io_executor executor) : executor(std::move(executor)) {}

  boost::asio::any_io_executor executor;
  std::mutex mutex;
  std::optional<ParkedHandler> waiter;
  bool abandoned = false;
  std::optional<std::string> failure;

  // Hands the outcome to the waiter, if it still waits.
  void complete(std::optional<std::string> outcome) {
    std::optional<ParkedHandler> taken;
    {
      std::lock_guard lock(mutex);
      failure = std::move(outcome);
      taken.swap(waiter);
    }
    if (taken) post_completion(executor, std::move(*taken), {});
  }
};

struct CancelBlockingWait {
  std::weak_ptr<BlockingCall> call;

  void operator()(boost::asio::cancellation_type_t type) {
    if (type == boost::asio::cancellation_type::none) return;
    auto locked = call.lock();
    if (!locked) return;
    std::optional<ParkedHandler> taken;
    {
      std::lock_guard lock(locked->mutex);
      locked->abandoned = true;
      taken.swap(locked->waiter);
    }
    if (taken) {
      post_completion(locked->executor, std::move(*taken), boost::asio::error::operation_aborted);
    }
  }
};

}  // namespace

// The pool's job. Dropped unrun (the pool shut down) it still answers its waiter and releases
// its busy count.
class BlockingJob {
 public:
  BlockingJob(Runtime* runtime, std::shared_ptr<BlockingCall> call,
              std::move_only_function<void()> body)
      : runtime_(runtime), call_(std::move(call)), body_(std::move(body)) {}
  BlockingJob(BlockingJob&&) noexcept = default;
  BlockingJob& operator=(BlockingJob&&) = delete;
  ~BlockingJob() {
    if (call_) finish(std::string("the blocking pool has shut down"));
  }

  void operator()() {
    bool abandoned;
    {
      std::lock_guard lock(call_->mutex);
      abandoned = call_->abandoned;
    }
    std::optional<std::string> failure;
    if (!abandoned) {
      try {
        body_();
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "unknown exception";
      }
    }
    body_ = nullptr;
    BlockingPool::job_handing_over();
    finish(std::move(failure));
  }

 private:
  void finish(std::optional<std::string> failure) {
    // The result is posted before the busy count drops: see drive_virtual_time().
    std::exchange(call_, nullptr)->complete(std::move(failure));
    runtime_->release_busy();
  }

  Runtime* runtime_;
  std::shared_ptr<BlockingCall> call_;
  std::move_only_function<void()> body_;
};

boost::asio::awaitable<std::optional<std::string>> run_blocking(
    Runtime& runtime, std::move_only_function<void()> job) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto call = std::make_shared<BlockingCall>(executor);
  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  auto initiate = [&runtime, call, &job](auto handler) {
    ParkedHandler waiter(std::move(handler));
    auto slot = boost::asio::get_associated_cancellation_slot(waiter);
    if (slot.is_connected()) slot.template emplace<CancelBlockingWait>(CancelBlockingWait{call});
    {
      std::lock_guard lock(call->mutex);
      call->waiter.emplace(std::move(waiter));
    }
    runtime.acquire_busy();
    runtime.impl_->pool->submit(BlockingJob(&runtime, call, std::move(job)));
  };
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                       void(boost::system::error_code)>(initiate,
                                                                        boost::asio::use_awaitable);
  std::lock_guard lock(call->mutex);
  co_return call->failure;
}

}  // namespace detail

}  // namespace tavio::runtime
