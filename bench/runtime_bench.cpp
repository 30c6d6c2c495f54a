// Costs of the run time's basic steps: spawning and joining tasks, timers, time-outs and the
// blocking pool.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <vector>

#include "bench/side_by_side.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using tavio::runtime::Runtime;

// Finishes without ever suspending and carries a value, so the benchmarks built on it pay for
// launching, scheduling and handing back a result, not for work in the task.
awaitable<int> ready_value() { co_return 1; }

// Runs the benchmark loop inside one task, so each iteration measures only the step itself.
template <typename Step>
void run_in_task(benchmark::State& state, Runtime& rt, Step step) {
  // The runtime is entered once for the whole loop, so its cost is not paid per iteration. The
  // step is called afresh each time because an awaitable can be awaited only once.
  rt.block_on([&]() -> awaitable<void> {
    for (auto _ : state) co_await step();
  });
}

void spawn_and_join(benchmark::State& state) {
  Runtime rt(Runtime::Options{.worker_threads = static_cast<std::size_t>(state.range(0))});
  run_in_task(state, rt, [&]() -> awaitable<void> {
    auto handle = rt.spawn(ready_value());
    benchmark::DoNotOptimize(co_await handle.join());
  });
}
// The argument is the number of worker threads. Wall-clock time is used because the processor time
// of the benchmark's own thread leaves out what other threads do.
BENCHMARK(spawn_and_join)->Arg(1)->Arg(4)->UseRealTime();

void spawn_many_then_join(benchmark::State& state) {
  Runtime rt(Runtime::Options{.worker_threads = 4});
  const auto batch = state.range(0);
  run_in_task(state, rt, [&]() -> awaitable<void> {
    std::vector<tavio::runtime::JoinHandle<int>> handles;
    handles.reserve(batch);
    for (int i = 0; i < batch; ++i) handles.push_back(rt.spawn(ready_value()));
    // Joins in spawn order, so an iteration ends only when the slowest task has finished, whatever
    // order they complete in.
    for (auto& handle : handles) benchmark::DoNotOptimize(co_await handle.join());
  });
  // Gives a rate per task instead of per batch: 50 iterations of 1000 tasks count as 50,000 items.
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(spawn_many_then_join)->Arg(100)->Arg(1000)->UseRealTime();

// Unlike the benchmarks that go through run_in_task, this one calls block_on in every iteration,
// since entering and leaving the runtime is the thing measured.
void block_on_round_trip(benchmark::State& state) {
  Runtime rt(Runtime::Options{.worker_threads = 1});
  for (auto _ : state) benchmark::DoNotOptimize(rt.block_on(ready_value()));
}
BENCHMARK(block_on_round_trip)->UseRealTime();

void sleep_zero(benchmark::State& state) {
  Runtime rt(Runtime::Options{.worker_threads = 1});
  run_in_task(state, rt, [] { return tavio::runtime::sleep(0ms); });
}
BENCHMARK(sleep_zero)->UseRealTime();

void virtual_sleep(benchmark::State& state) {
  Runtime rt(Runtime::Options{.virtual_time = true});
  run_in_task(state, rt, [] { return tavio::runtime::sleep(1s); });
}
BENCHMARK(virtual_sleep)->UseRealTime();

// The operation is ready at once and the one-second limit is not reached, which leaves the cost of
// wrapping an operation in a time-out.
void timeout_of_ready_operation(benchmark::State& state) {
  Runtime rt(Runtime::Options{.worker_threads = 1});
  run_in_task(state, rt, []() -> awaitable<void> {
    benchmark::DoNotOptimize(co_await tavio::runtime::timeout(1s, ready_value()));
  });
}
BENCHMARK(timeout_of_ready_operation)->UseRealTime();

void spawn_blocking_round_trip(benchmark::State& state) {
  Runtime rt(Runtime::Options{.worker_threads = 1});
  run_in_task(state, rt, [&]() -> awaitable<void> {
    benchmark::DoNotOptimize(co_await rt.spawn_blocking([] { return 1; }));
  });
}
BENCHMARK(spawn_blocking_round_trip)->UseRealTime();

// Side by side with bare Asio: the same step on a thread pool of the same size, with Asio's own
// co_spawn (tasks), or a co_spawn onto a second pool (blocking work). "ratio" is ours ÷ Asio's.
constexpr int kBatch = 200;

// Awaits the steps strictly one after another. The single block_on is spread over the batch, so
// each step carries only 1/200 of its cost.
template <typename Step>
void run_batch(Runtime& rt, Step& step) {
  rt.block_on([&]() -> awaitable<void> {
    for (int i = 0; i < kBatch; ++i) co_await step();
  });
}

// The Asio counterpart, chosen by the type of the first argument. Waiting on the future blocks the
// caller as block_on does, which also keeps the captured references valid while the coroutine
// runs, and get() rethrows an exception from it.
template <typename Step>
void run_batch(boost::asio::thread_pool& pool, Step& step) {
  boost::asio::co_spawn(
      pool,
      [&]() -> awaitable<void> {
        for (int i = 0; i < kBatch; ++i) co_await step();
      },
      boost::asio::use_future)
      .get();
}

void spawn_join_vs_asio(benchmark::State& state) {
  const auto workers = static_cast<std::size_t>(state.range(0));
  Runtime rt(Runtime::Options{.worker_threads = workers});
  boost::asio::thread_pool pool(workers);
  auto ours = [&]() -> awaitable<void> {
    auto handle = rt.spawn(ready_value());
    benchmark::DoNotOptimize(co_await handle.join());
  };
  auto asio = [&]() -> awaitable<void> {
    benchmark::DoNotOptimize(
        co_await boost::asio::co_spawn(pool, ready_value(), boost::asio::use_awaitable));
  };
  // Must equal the number of steps run_batch performs, because the measured times are divided by
  // it to give microseconds per operation.
  tavio::bench::SideBySide compare(kBatch);
  for (auto _ : state) compare.round([&] { run_batch(rt, ours); }, [&] { run_batch(pool, asio); });
  compare.report(state);
}
// 200 rounds of 200 steps make 40,000 operations on each side, with the medians taken over the 200
// rounds.
BENCHMARK(spawn_join_vs_asio)->Arg(1)->Arg(4)->UseRealTime()->Iterations(200);

void spawn_many_vs_asio(benchmark::State& state) {
  const auto batch = static_cast<int>(state.range(0));
  Runtime rt(Runtime::Options{.worker_threads = 4});
  boost::asio::thread_pool pool(4);
  auto ours = [&]() -> awaitable<void> {
    std::vector<tavio::runtime::JoinHandle<int>> handles;
    handles.reserve(batch);
    for (int i = 0; i < batch; ++i) handles.push_back(rt.spawn(ready_value()));
    for (auto& handle : handles) benchmark::DoNotOptimize(co_await handle.join());
  };
  // Asio's tasks report to a completion handler that counts them down; the last one ends the
  // batch.
  auto asio = [&] {
    // Atomic because the completion handlers run on the pool's four threads at once.
    std::atomic<int> left{batch};
    std::promise<void> all_done;
    for (int i = 0; i < batch; ++i) {
      boost::asio::co_spawn(pool, ready_value(), [&](std::exception_ptr, int value) {
        benchmark::DoNotOptimize(value);
        // fetch_sub returns the value before the subtraction, so with a batch of 100 the handlers
        // see 100 down to 1 and exactly one of them sets the promise.
        if (left.fetch_sub(1) == 1) all_done.set_value();
      });
    }
    all_done.get_future().wait();
  };
  // One call of either side already launches a whole batch, so the divisor is the benchmark's
  // argument and run_batch is not used.
  tavio::bench::SideBySide compare(static_cast<std::size_t>(batch));
  for (auto _ : state) {
    compare.round([&] { rt.block_on(ours); }, asio);
  }
  compare.report(state);
}
BENCHMARK(spawn_many_vs_asio)->Arg(100)->Arg(1000)->UseRealTime()->Iterations(100);

void spawn_blocking_vs_asio(benchmark::State& state) {
  Runtime rt(Runtime::Options{.worker_threads = 1});
  boost::asio::thread_pool pool(1);
  // A separate pool, so each Asio step leaves the pool running the loop and comes back to it.
  boost::asio::thread_pool blocking(1);
  auto ours = [&]() -> awaitable<void> {
    benchmark::DoNotOptimize(co_await rt.spawn_blocking([] { return 1; }));
  };
  auto asio = [&]() -> awaitable<void> {
    benchmark::DoNotOptimize(
        co_await boost::asio::co_spawn(blocking, ready_value(), boost::asio::use_awaitable));
  };
  tavio::bench::SideBySide compare(kBatch);
  for (auto _ : state) compare.round([&] { run_batch(rt, ours); }, [&] { run_batch(pool, asio); });
  compare.report(state);
  state.counters["pool_threads"] = static_cast<double>(rt.blocking_threads());
}
BENCHMARK(spawn_blocking_vs_asio)->UseRealTime()->Iterations(200);

}  // namespace
