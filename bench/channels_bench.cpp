// Throughput of the run time's channels, in items per second: mpsc between two tasks (by
// capacity), from plain threads into a task, the non-waiting calls alone, and broadcast fan-out.

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "runtime/broadcast.h"
#include "runtime/mpsc.h"
#include "runtime/runtime.h"

namespace {

using boost::asio::awaitable;
using tavio::runtime::ChannelError;
using tavio::runtime::JoinHandle;
using tavio::runtime::Runtime;
namespace broadcast = tavio::runtime::broadcast;
namespace mpsc = tavio::runtime::mpsc;

// Counts values until recv gives an empty result. That comes only once the channel is closed, so
// every Sender must be gone before this returns.
awaitable<int> drain(mpsc::Receiver<int> rx) {
  int received = 0;
  for (;;) {
    auto item = co_await rx.recv();
    if (!item) co_return received;
    ++received;
  }
}

// The coroutine owns its sender, so the sender goes away with the finished coroutine. That is what
// lets drain on the other end stop.
awaitable<void> produce(mpsc::Sender<int> tx, int count) {
  for (int i = 0; i < count; ++i) {
    auto sent = co_await tx.send(i);
    benchmark::DoNotOptimize(sent);
  }
}

void mpsc_task_to_task(benchmark::State& state) {
  constexpr int kBatch = 20000;
  Runtime rt(Runtime::Options{.worker_threads = 2});
  const auto capacity = static_cast<std::size_t>(state.range(0));
  rt.block_on([&]() -> awaitable<void> {
    for (auto _ : state) {
      // A channel serves one batch only: drain ends by the channel closing, so each iteration
      // needs a new one.
      auto [tx, rx] = mpsc::channel<int>(capacity);
      auto producer = rt.spawn(produce(std::move(tx), kBatch));
      // Draining has to come before the join. The batch of 20000 is larger than any capacity
      // measured here, so a producer with no one receiving would wait for room and never finish.
      auto received = co_await drain(std::move(rx));
      benchmark::DoNotOptimize(received);
      auto joined = co_await producer.join();
      benchmark::DoNotOptimize(joined);
    }
  });
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(mpsc_task_to_task)->Arg(1)->Arg(64)->Arg(1024)->UseRealTime();

void mpsc_threads_to_task(benchmark::State& state) {
  constexpr int kPerThread = 10000;
  Runtime rt(Runtime::Options{.worker_threads = 1});
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto [tx, rx] = mpsc::channel<int>(256);
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; ++t) {
      // Each thread holds its own copy of the sender and gives it up when it ends.
      producers.emplace_back([tx]() mutable {
        for (int i = 0; i < kPerThread; ++i) benchmark::DoNotOptimize(tx.send_blocking(i));
      });
    }
    { auto last = std::move(tx); }
    // The original sender was dropped just above; kept alive, it would leave drain waiting after
    // the last thread had finished. The joins follow the drain because 10000 sends per thread do
    // not fit into 256 places.
    benchmark::DoNotOptimize(rt.block_on(drain(std::move(rx))));
    for (auto& producer : producers) producer.join();
  }
  state.SetItemsProcessed(state.iterations() * threads * kPerThread);
}
BENCHMARK(mpsc_threads_to_task)->Arg(1)->Arg(4)->UseRealTime();

void mpsc_try_send_try_recv(benchmark::State& state) {
  auto [tx, rx] = mpsc::unbounded_channel<int>();
  for (auto _ : state) {
    // Each value is taken out right after it goes in, so the queue stays short however long the
    // loop runs.
    benchmark::DoNotOptimize(tx.try_send(1));
    benchmark::DoNotOptimize(rx.try_recv());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(mpsc_try_send_try_recv);

awaitable<int> count_broadcast(broadcast::Receiver<int> rx) {
  int received = 0;
  for (;;) {
    auto value = co_await rx.recv();
    // A lagged error only says that values were missed, so counting goes on; any other error ends
    // it.
    if (value) {
      ++received;
    } else if (!value.error().is(ChannelError::Kind::lagged)) {
      co_return received;
    }
  }
}

void broadcast_fan_out(benchmark::State& state) {
  constexpr int kBatch = 5000;
  Runtime rt(Runtime::Options{.worker_threads = 4});
  const int receivers = static_cast<int>(state.range(0));
  rt.block_on([&]() -> awaitable<void> {
    for (auto _ : state) {
      // Room for the whole batch: every receiver gets every value, nothing is overwritten.
      auto [tx, first] = broadcast::channel<int>(kBatch);
      std::vector<JoinHandle<int>> consumers;
      consumers.push_back(rt.spawn(count_broadcast(std::move(first))));
      // Starts at 1 because the channel's own first receiver is already a consumer: for 4
      // receivers, subscribe is called three times. All subscribe before the first send.
      for (int r = 1; r < receivers; ++r)
        consumers.push_back(rt.spawn(count_broadcast(tx.subscribe())));
      for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(tx.send(i));
      { auto last = std::move(tx); }
      for (auto& consumer : consumers) {
        auto received = co_await consumer.join();
        benchmark::DoNotOptimize(received);
      }
    }
  });
  // Counts deliveries, not sends: 5000 values to 4 receivers are 20000 items per iteration.
  state.SetItemsProcessed(state.iterations() * kBatch * receivers);
}
BENCHMARK(broadcast_fan_out)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace
