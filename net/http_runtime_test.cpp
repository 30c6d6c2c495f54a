// The client under the project's run time: aborted tasks, run-time time-outs, virtual time and
// a run time that shuts down with a request still out.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "net/http_client.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/local_http_server.h"
#include "testing/time_bounds.h"

namespace tavio::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using runtime::Runtime;
using tavio::testing::LocalHttpServer;
using tavio::testing::ScriptedResponse;
using Clock = std::chrono::steady_clock;

enum Outcome { ok = 1, failed = 2, aborted = 3 };

HttpClient make_runtime_client() {
  auto client = HttpClient::create();
  if (!client) throw std::runtime_error(client.error().message());
  return std::move(*client);
}

asio::awaitable<int> fetch(const HttpClient& client, std::string url) {
  auto r = co_await client.send(Request::get(std::move(url)));
  co_return r ? ok : failed;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(HttpWithRuntime, AbortingTheTaskStopsItsRequest) {
  LocalHttpServer server;
  auto channel = server.sse("/hang");
  auto client = make_runtime_client();
  Runtime rt(Runtime::Options{.worker_threads = 2});

  std::atomic<int> outcome{0};
  auto handle = rt.spawn([&]() -> asio::awaitable<void> {
    try {
      outcome = co_await fetch(client, server.url("/hang"));
    } catch (const boost::system::system_error& e) {
      if (e.code() == asio::error::operation_aborted) outcome = aborted;
    }
  });
  ASSERT_TRUE(channel->wait_connected(2s));
  auto started = Clock::now();
  handle.abort();
  ASSERT_TRUE(eventually([&] { return outcome.load() != 0; }, testing::kBusyMachineAllowance));
  EXPECT_LT(Clock::now() - started, testing::kBusyMachineAllowance);
  EXPECT_EQ(outcome.load(), aborted);
  EXPECT_EQ(client.active_transfers_for_test(), 0u);
  EXPECT_TRUE(channel->wait_client_gone(3s));
}

TEST(HttpWithRuntime, RuntimeTimeoutDropsTheRequest) {
  LocalHttpServer server;
  auto channel = server.sse("/hang");
  auto client = make_runtime_client();
  Runtime rt(Runtime::Options{.worker_threads = 2});

  auto started = Clock::now();
  auto result = rt.block_on([&]() -> asio::awaitable<std::expected<int, runtime::Elapsed>> {
    auto r = co_await runtime::timeout(200ms, fetch(client, server.url("/hang")));
    co_return r;
  });
  auto elapsed = Clock::now() - started;
  EXPECT_FALSE(result.has_value());
  EXPECT_GE(elapsed, 200ms);
  EXPECT_LT(elapsed, testing::hang_bound(200ms));
  EXPECT_EQ(client.active_transfers_for_test(), 0u);
  EXPECT_TRUE(channel->wait_client_gone(3s));
}

// Virtual time jumps to the next deadline when every task is idle. A task waiting for a reply
// on a real socket is not idle: the time-out must not pass while the reply is on its way.
TEST(HttpWithRuntime, VirtualTimeWaitsForARealReply) {
  LocalHttpServer server;
  server.on("GET", "/slow", ScriptedResponse::text("done").with_delay(300ms));
  auto client = make_runtime_client();
  Runtime rt(Runtime::Options{.virtual_time = true});

  const auto virtual_start = rt.now();
  auto result = rt.block_on([&]() -> asio::awaitable<std::expected<int, runtime::Elapsed>> {
    auto r = co_await runtime::timeout(30s, fetch(client, server.url("/slow")));
    co_return r;
  });
  ASSERT_TRUE(result.has_value()) << "the virtual clock jumped past the request";
  EXPECT_EQ(*result, ok);
  EXPECT_LT(rt.now() - virtual_start, 30s);

  // Idle tasks still let time jump: a plain 30 s sleep afterwards returns at once.
  auto started = Clock::now();
  rt.block_on([]() -> asio::awaitable<void> { co_await runtime::sleep(30s); });
  EXPECT_LT(Clock::now() - started, testing::kBusyMachineAllowance);
}

// A client busy with a request of one run time whose only thread is then blocked (by work that
// blocks, or because the run time is stopping): a request from another run time still gets its
// answer, and still fails at its own deadline, driven from its own run time.
TEST(HttpWithRuntime, ARequestDoesNotWaitForAnotherRunTimesBlockedThreads) {
  LocalHttpServer server;
  auto hang = server.sse("/hang");
  server.on("GET", "/quick", ScriptedResponse::text("quick"));
  auto client = make_runtime_client();
  Runtime first(Runtime::Options{.worker_threads = 1});
  Runtime second(Runtime::Options{.worker_threads = 1});

  auto held = first.spawn(fetch(client, server.url("/hang")));
  ASSERT_TRUE(hang->wait_connected(2s));
  std::promise<void> release;
  std::atomic<bool> blocked{false};
  auto blocker = first.spawn([&]() -> asio::awaitable<void> {
    blocked = true;
    release.get_future().wait();
    co_return;
  });
  ASSERT_TRUE(eventually([&] { return blocked.load(); }, 2s));

  struct Case {
    const char* name;
    std::string path;
    std::optional<std::chrono::milliseconds> total_timeout;
    std::optional<HttpErrorKind> error;
  };
  const Case cases[] = {
      {"an answer", "/quick", std::nullopt, std::nullopt},
      {"its own deadline", "/hang", 300ms, HttpErrorKind::timeout},
  };
  // Past the bound below, so that a request that waits for the blocked thread fails the bound.
  constexpr auto kGivenUp = testing::hang_bound(300ms) + 2s;
  for (const auto& c : cases) {
    auto started = Clock::now();
    auto result = second.block_on(
        [&]() -> asio::awaitable<
                  std::expected<std::expected<Response, HttpError>, runtime::Elapsed>> {
          auto request = Request::get(server.url(c.path));
          request.total_timeout = c.total_timeout;
          auto r = co_await runtime::timeout(kGivenUp, client.send(std::move(request)));
          co_return r;
        }());
    auto elapsed = Clock::now() - started;
    ASSERT_TRUE(result.has_value()) << c.name << ": still waiting when given up";
    if (c.error) {
      ASSERT_FALSE(*result) << c.name;
      EXPECT_EQ(result->error().kind(), *c.error) << c.name << ": " << result->error().message();
      EXPECT_GE(elapsed, *c.total_timeout) << c.name;
    } else {
      ASSERT_TRUE(*result) << c.name << ": " << result->error().message();
      EXPECT_EQ((*result)->body, "quick") << c.name;
    }
    EXPECT_LT(elapsed, testing::hang_bound(300ms)) << c.name;
  }
  release.set_value();
  held.abort();
}

TEST(HttpWithRuntime, RuntimeShutDownWithARequestOut) {
  LocalHttpServer server;
  auto channel = server.sse("/hang");
  auto client = make_runtime_client();
  {
    Runtime rt(Runtime::Options{.worker_threads = 1});
    auto handle = rt.spawn(fetch(client, server.url("/hang")));
    ASSERT_TRUE(channel->wait_connected(2s));
  }
  // The task's frame went with the run time; its request is stopped rather than left running
  // towards a completion that would have nowhere to go.
  EXPECT_TRUE(channel->wait_client_gone(3s));
  EXPECT_TRUE(eventually([&] { return client.active_transfers_for_test() == 0; }, 2s));
}

}  // namespace
}  // namespace tavio::net
