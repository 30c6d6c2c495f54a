// Costs of the run time's basic steps: spawning and joining tasks, timers, time-outs and the
// blocking pool.

#include <benchmark/benchmark.h>

#include <chrono>

#include "runtime/runtime.h"
#include "runtime/time.h"

namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using tavio::runtime::Runtime;

awaitable<int> ready_value() { co_return 1; }

// Runs the benchmark loop inside one task, so each iteration measures only the step itself.
template <typename Step>
void run_in_task(benchmark::State& state, Runtime& rt, Step step) {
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
BENCHMARK(spawn_and_join)->Arg(1)->Arg(4)->UseRealTime();

void spawn_many_then_join(benchmark::State& state) {
  Runtime rt(Runtime::Options{.worker_threads = 4});
  const auto batch = state.range(0);
  run_in_task(state, rt, [&]() -> awaitable<void> {
    std::vector<tavio::runtime::JoinHandle<int>> handles;
    handles.reserve(batch);
    for (int i = 0; i < batch; ++i) handles.push_back(rt.spawn(ready_value()));
    for (auto& handle : handles) benchmark::DoNotOptimize(co_await handle.join());
  });
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(spawn_many_then_join)->Arg(100)->Arg(1000)->UseRealTime();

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

}  // namespace
