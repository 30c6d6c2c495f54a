/*
 * Starts several callers on one SingleFlight and counts how many operations really run. Each
 * caller brings its own operation, which ends only when the test sends an outcome through that
 * caller's oneshot channel. This lets a test hold the leader in flight while others join, then
 * finish or cancel it and see who receives what.
 */
#include "runtime/single_flight.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <expected>
#include <string>
#include <vector>

#include "runtime/oneshot.h"
#include "runtime/sync_test_util.h"

namespace tavio::runtime {
namespace {

using boost::asio::awaitable;
using Outcome = std::expected<std::string, std::string>;

// An operation that counts its runs and finishes when the test sends its outcome.
awaitable<Outcome> controlled(int& runs, oneshot::Receiver<Outcome> finish) {
  // An awaitable does not start until it is awaited, so the operations of callers that merely wait
  // are never counted.
  ++runs;
  auto outcome = co_await finish.recv();
  if (!outcome) co_return std::unexpected(std::string("finish dropped"));
  co_return *outcome;
}

struct FlightCaller {
  oneshot::Sender<Outcome> finish;
  test::Probe<Outcome> probe;
};

// Drains before returning, so the caller is already leading or waiting when the next one starts.
// The first caller for a key is thus its leader.
FlightCaller start_caller(boost::asio::io_context& context, SingleFlight<Outcome>& flight,
                    std::string key, int& runs) {
  auto [tx, rx] = oneshot::channel<Outcome>();
  auto operation = controlled(runs, std::move(rx));
  FlightCaller caller{std::move(tx),
                test::Probe<Outcome>(context, flight.run(key, std::move(operation)))};
  test::drain(context);
  return caller;
}

TEST(SingleFlight, ConcurrentCallersShareOneRunAndItsResult) {
  // An error outcome is an ordinary value here and must be shared just like a success.
  for (const Outcome& result : {Outcome("token-1"), Outcome(std::unexpected("invalid_grant"))}) {
    SCOPED_TRACE(result ? *result : result.error());
    boost::asio::io_context context;
    SingleFlight<Outcome> flight;
    int runs = 0;
    std::vector<FlightCaller> callers;
    for (int i = 0; i < 5; ++i) callers.push_back(start_caller(context, flight, "refresh", runs));
    EXPECT_EQ(runs, 1);

    // Only the first caller's operation is running, so its outcome alone must complete all five.
    ASSERT_TRUE(callers[0].finish.send(result));
    test::drain(context);
    for (auto& caller : callers) {
      ASSERT_TRUE(caller.probe.succeeded());
      EXPECT_EQ(caller.probe.value(), result);
    }
    EXPECT_EQ(runs, 1);
  }
}

// Publishing a result removes the flight from the map. If it stayed, the second caller would get
// "one" and runs would stop at 1.
TEST(SingleFlight, ACallAfterTheResultRunsAgain) {
  boost::asio::io_context context;
  SingleFlight<Outcome> flight;
  int runs = 0;
  auto first = start_caller(context, flight, "refresh", runs);
  ASSERT_TRUE(first.finish.send(Outcome("one")));
  test::drain(context);
  auto second = start_caller(context, flight, "refresh", runs);
  ASSERT_TRUE(second.finish.send(Outcome("two")));
  test::drain(context);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(second.probe.value(), Outcome("two"));
}

TEST(SingleFlight, WhenTheLeaderIsCancelledAWaiterRunsItsOwnOperationForAll) {
  boost::asio::io_context context;
  SingleFlight<Outcome> flight;
  int runs = 0;
  auto leader = start_caller(context, flight, "refresh", runs);
  auto a = start_caller(context, flight, "refresh", runs);
  auto b = start_caller(context, flight, "refresh", runs);

  // The cancelled leader marks its flight abandoned and wakes both waiters. The first to look up
  // the key starts a new flight with its own operation, taking runs from 1 to 2, and the other
  // waits on that flight.
  leader.probe.cancel();
  test::drain(context);
  EXPECT_TRUE(leader.probe.aborted());
  EXPECT_EQ(runs, 2) << "exactly one waiter took over";
  EXPECT_FALSE(a.probe.done());
  EXPECT_FALSE(b.probe.done());

  // Whichever waiter took over, its own operation's outcome reaches both.
  (void)a.finish.send(Outcome("from a"));
  (void)b.finish.send(Outcome("from b"));
  // Both outcomes were sent because the test does not know who leads. The other caller's operation
  // is never awaited, so runs stays at 2 and both values match.
  test::drain(context);
  ASSERT_TRUE(a.probe.succeeded());
  ASSERT_TRUE(b.probe.succeeded());
  EXPECT_EQ(a.probe.value(), b.probe.value());
  EXPECT_EQ(runs, 2);
}

TEST(SingleFlight, DifferentKeysRunIndependently) {
  boost::asio::io_context context;
  SingleFlight<Outcome> flight;
  int runs = 0;
  auto first = start_caller(context, flight, "a", runs);
  auto second = start_caller(context, flight, "b", runs);
  EXPECT_EQ(runs, 2);
  // Finishing the later key first shows that neither flight waits for the other.
  ASSERT_TRUE(second.finish.send(Outcome("b done")));
  test::drain(context);
  EXPECT_EQ(second.probe.value(), Outcome("b done"));
  EXPECT_FALSE(first.probe.done());
  ASSERT_TRUE(first.finish.send(Outcome("a done")));
  test::drain(context);
  EXPECT_EQ(first.probe.value(), Outcome("a done"));
}

}  // namespace
}  // namespace tavio::runtime
