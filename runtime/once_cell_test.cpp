/*
 * Exercises OnceCell with initialisers that finish only when the test sends their outcome through
 * a oneshot channel. That lets a test hold one initialisation open while other callers queue up, a
 * set() is tried or the initialising task is cancelled. The stored type is itself an expected, so
 * a failed connection is kept as the value like any other.
 */
#include "runtime/once_cell.h"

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
using Client = std::expected<std::string, std::string>;

// The body starts only when awaited, so runs counts initialisations that began, not callers.
// Dropping the sender early also yields a value, the "outcome dropped" error.
awaitable<Client> connect(int& runs, oneshot::Receiver<Client> outcome) {
  ++runs;
  auto value = co_await outcome.recv();
  if (!value) co_return std::unexpected(std::string("outcome dropped"));
  co_return *value;
}

// Returns the address so that tests can tell the cell's own value from an equal copy.
awaitable<const Client*> get_address(OnceCell<Client>& cell, awaitable<Client> init) {
  const Client& value = co_await cell.get_or_init(std::move(init));
  co_return &value;
}

struct Caller {
  oneshot::Sender<Client> outcome;
  test::Probe<const Client*> probe;
};

Caller start_caller(boost::asio::io_context& context, OnceCell<Client>& cell, int& runs) {
  auto [tx, rx] = oneshot::channel<Client>();
  Caller caller{std::move(tx), test::Probe<const Client*>(
                                   context, get_address(cell, connect(runs, std::move(rx))))};
  // Runs the new caller until it is initialising, parked or finished, so callers reach the cell in
  // creation order.
  test::drain(context);
  return caller;
}

TEST(OnceCell, ConcurrentInitialisersRunOnceAndAllSeeTheStoredOutcome) {
  for (const Client& outcome : {Client("client"), Client(std::unexpected("refused"))}) {
    SCOPED_TRACE(outcome ? *outcome : outcome.error());
    boost::asio::io_context context;
    OnceCell<Client> cell;
    int runs = 0;
    std::vector<Caller> callers;
    for (int i = 0; i < 3; ++i) callers.push_back(start_caller(context, cell, runs));
    EXPECT_EQ(runs, 1);
    // Only the first caller's connect() ever started, so its sender is the one that matters.
    ASSERT_TRUE(callers[0].outcome.send(outcome));
    test::drain(context);
    for (auto& caller : callers) {
      ASSERT_TRUE(caller.probe.succeeded());
      EXPECT_EQ(caller.probe.value(), cell.get()) << "every caller sees the one stored value";
    }
    ASSERT_NE(cell.get(), nullptr);
    EXPECT_EQ(*cell.get(), outcome);

    // A failure stays: a later caller gets it too, and nothing runs again.
    auto late = start_caller(context, cell, runs);
    ASSERT_TRUE(late.probe.succeeded());
    EXPECT_EQ(*late.probe.value(), outcome);
    EXPECT_EQ(runs, 1);
  }
}

TEST(OnceCell, WhenTheInitialiserIsCancelledAnotherCallerInitialises) {
  boost::asio::io_context context;
  OnceCell<Client> cell;
  int runs = 0;
  auto first = start_caller(context, cell, runs);
  auto second = start_caller(context, cell, runs);
  // Unwinding first destroys its guard, which clears the initialising flag and wakes second. That
  // caller loops, finds the cell free and starts its own connect(), taking runs from 1 to 2 while
  // the cell stays unset.
  first.probe.cancel();
  test::drain(context);
  EXPECT_TRUE(first.probe.aborted());
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(cell.get(), nullptr);
  ASSERT_TRUE(second.outcome.send(Client("second")));
  test::drain(context);
  ASSERT_TRUE(second.probe.succeeded());
  EXPECT_EQ(**second.probe.value(), "second");
}

TEST(OnceCell, SetOnlyOnceAndGetWithoutWaiting) {
  boost::asio::io_context context;
  OnceCell<Client> cell;
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_TRUE(cell.set(Client("handler")));
  EXPECT_FALSE(cell.set(Client("another")));
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_EQ(**cell.get(), "handler");

  int runs = 0;
  auto caller = start_caller(context, cell, runs);
  ASSERT_TRUE(caller.probe.succeeded());
  EXPECT_EQ(caller.probe.value(), cell.get());
  // get_or_init() returned the stored value before awaiting the connect() it was handed.
  EXPECT_EQ(runs, 0);
}

TEST(OnceCell, SetIsRefusedWhileAnInitialisationRuns) {
  boost::asio::io_context context;
  OnceCell<Client> cell;
  int runs = 0;
  auto initialiser = start_caller(context, cell, runs);
  // Refused although nothing is stored yet, because the initialising flag is up. If accepted, the
  // initialiser would later replace a value that readers may already point to.
  EXPECT_FALSE(cell.set(Client("sneaked in")));
  ASSERT_TRUE(initialiser.outcome.send(Client("initialised")));
  test::drain(context);
  EXPECT_EQ(**cell.get(), "initialised");
}

}  // namespace
}  // namespace tavio::runtime
