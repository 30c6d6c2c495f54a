/*
 * Checks which waiters a Notify wakes and what it remembers when none wait. Calling notified()
 * only records the current generation; the task joins the wait queue once its coroutine runs, so
 * the drains between steps decide who is queued when a notification arrives.
 */
#include "runtime/notify.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <thread>

#include "runtime/sync_test_util.h"

namespace tavio::runtime {
namespace {

using boost::asio::awaitable;

TEST(Notify, NotifyWaitersWakesOnlyThoseWaitingAndStoresNothing) {
  boost::asio::io_context context;
  Notify notify;
  test::Probe<void> a(context, notify.notified());
  test::Probe<void> b(context, notify.notified());
  test::drain(context);
  ASSERT_FALSE(a.done());

  // Raises the generation from 0, which a and b hold, to 1. The later task registers at 1, sees no
  // change and no permit, and so parks.
  notify.notify_waiters();
  test::Probe<void> later(context, notify.notified());
  test::drain(context);
  EXPECT_TRUE(a.succeeded());
  EXPECT_TRUE(b.succeeded());
  EXPECT_FALSE(later.done()) << "notify_waiters() leaves no permit behind";
  later.cancel();
  test::drain(context);
  EXPECT_TRUE(later.aborted());
}

TEST(Notify, NotifyOneStoresASinglePermitWhenNobodyWaits) {
  boost::asio::io_context context;
  Notify notify;
  notify.notify_one();
  // With nobody queued, both calls set the same bool, so first takes the permit without parking
  // and second must wait.
  notify.notify_one();
  test::Probe<void> first(context, notify.notified());
  test::Probe<void> second(context, notify.notified());
  test::drain(context);
  EXPECT_TRUE(first.succeeded());
  EXPECT_FALSE(second.done()) << "permits do not add up";
  notify.notify_one();
  test::drain(context);
  EXPECT_TRUE(second.succeeded());
}

TEST(Notify, NotifyOneWakesTheLongestWaitingTaskOnly) {
  boost::asio::io_context context;
  Notify notify;
  test::Probe<void> first(context, notify.notified());
  // Queues first before second exists, which fixes who has waited longest.
  test::drain(context);
  test::Probe<void> second(context, notify.notified());
  test::drain(context);
  notify.notify_one();
  test::drain(context);
  EXPECT_TRUE(first.succeeded());
  EXPECT_FALSE(second.done());
  notify.notify_one();
  test::drain(context);
  EXPECT_TRUE(second.succeeded());
}

TEST(Notify, RegistrationBeforeAwaitingCatchesANotificationInBetween) {
  boost::asio::io_context context;
  Notify notify;
  auto done = test::run(context, [](Notify& notify) -> awaitable<bool> {
    // notified() is a plain function, so it reads generation 0 here, not at co_await; the wait
    // then finds 1 and returns at once.
    auto waiting = notify.notified();  // registered here
    notify.notify_waiters();           // e.g. between releasing a lock and awaiting
    co_await std::move(waiting);
    co_return true;
  }(notify));
  EXPECT_TRUE(done);
}

TEST(Notify, NotificationForACancelledWaiterGoesToTheNextOne) {
  boost::asio::io_context context;
  Notify notify;
  test::Probe<void> cancelled(context, notify.notified());
  test::drain(context);
  test::Probe<void> next(context, notify.notified());
  test::drain(context);
  // Sharing one handler lets the cancel land before the notified waiter resumes. With the
  // generation unchanged, its give-up callback calls notify_one() again for next.
  boost::asio::post(context, [&] {
    notify.notify_one();  // reaches the first waiter...
    cancelled.cancel();   // ...which gives up before it runs
  });
  test::drain(context);
  EXPECT_TRUE(cancelled.aborted());
  EXPECT_TRUE(next.succeeded());
}

TEST(Notify, ThreadNotifiesAWaitingCoroutine) {
  boost::asio::io_context context;
  Notify notify;
  test::Probe<void> waiter(context, notify.notified());
  test::drain(context);
  std::thread([&notify] { notify.notify_one(); }).join();
  test::drain(context);
  EXPECT_TRUE(waiter.succeeded());
}

}  // namespace
}  // namespace tavio::runtime
