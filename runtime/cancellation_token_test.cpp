/*
 * Checks that a cancel reaches tasks already waiting, tasks that wait later, and descendants, but
 * not parents or siblings. Waiting tasks are probes on an io_context, and draining it before and
 * after the cancel separates parked from woken.
 */
#include "runtime/cancellation_token.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <thread>

#include "runtime/sync_test_util.h"

namespace tavio::runtime {
namespace {

TEST(CancellationToken, CancelWakesWaitersAndLaterWaitsEndAtOnce) {
  boost::asio::io_context context;
  CancellationToken token;
  auto copy = token;
  test::Probe<void> waiter(context, token.cancelled());
  test::drain(context);
  ASSERT_FALSE(waiter.done());
  EXPECT_FALSE(copy.is_cancelled());

  // Cancels through a copy and from another thread, to show that the flag is shared and that the
  // wake-up crosses threads. The join ensures the cancel is complete before the context is
  // drained.
  std::thread([copy] { copy.cancel(); }).join();
  test::drain(context);
  EXPECT_TRUE(waiter.succeeded());
  EXPECT_TRUE(token.is_cancelled());

  copy.cancel();  // again: nothing changes
  test::Probe<void> late(context, token.cancelled());
  test::drain(context);
  EXPECT_TRUE(late.succeeded());
}

TEST(CancellationToken, CancellingReachesChildrenButNeverParents) {
  struct Case {
    const char* name;
    int cancel;  // 0 root, 1 child, 2 grandchild
    bool root, child, grandchild, sibling;
  };
  // Cancelling the child marks the child and the grandchild, while the root and the sibling stay
  // live.
  for (auto c :
       {Case{"root", 0, true, true, true, true}, Case{"child", 1, false, true, true, false},
        Case{"grandchild", 2, false, false, true, false}}) {
    SCOPED_TRACE(c.name);
    CancellationToken root;
    auto child = root.child();
    auto grandchild = child.child();
    auto sibling = root.child();
    CancellationToken* tokens[] = {&root, &child, &grandchild};
    tokens[c.cancel]->cancel();
    EXPECT_EQ(root.is_cancelled(), c.root);
    EXPECT_EQ(child.is_cancelled(), c.child);
    EXPECT_EQ(grandchild.is_cancelled(), c.grandchild);
    EXPECT_EQ(sibling.is_cancelled(), c.sibling);
  }
}

TEST(CancellationToken, ChildOfACancelledTokenStartsCancelled) {
  CancellationToken root;
  root.cancel();
  // The child is made after the cancel has run, so it must take its state from the parent at
  // creation.
  EXPECT_TRUE(root.child().is_cancelled());
}

TEST(CancellationToken, CancelledChildWakesItsWaiter) {
  boost::asio::io_context context;
  CancellationToken root;
  auto child = root.child();
  test::Probe<void> waiter(context, child.cancelled());
  test::drain(context);
  // The waiter is parked on the child, so only propagation from the root can wake it.
  root.cancel();
  test::drain(context);
  EXPECT_TRUE(waiter.succeeded());
}

}  // namespace
}  // namespace tavio::runtime
