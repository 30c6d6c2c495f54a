#include "net/body_channel.h"

#include <gtest/gtest.h>

namespace tavio::net::detail {
namespace {

// Collects what a reader's wait is completed with.
struct Reader {
  std::vector<BodyChannel::Next> got;
  Callback<BodyChannel::Next> waiter() {
    return [this](BodyChannel::Next n) { got.push_back(std::move(n)); };
  }
};

TEST(BodyChannel, RefusesAtTheLimitAndAsksForResumeOnceHalfDrained) {
  BodyChannel ch(100);
  EXPECT_TRUE(ch.push(std::string(60, 'a')));
  EXPECT_TRUE(ch.push(std::string(60, 'b')));  // below the limit when offered: taken
  EXPECT_FALSE(ch.push("c"));                  // now over: refused, producer pauses
  EXPECT_EQ(ch.buffered(), 120u);

  Reader r;
  EXPECT_FALSE(ch.next(r.waiter()));  // 60 left: more than half the limit
  EXPECT_TRUE(ch.next(r.waiter()));   // 0 left: resume
  ASSERT_EQ(r.got.size(), 2u);
  EXPECT_EQ(**r.got[0], std::string(60, 'a'));
  EXPECT_EQ(**r.got[1], std::string(60, 'b'));

  // Only one resume request per pause.
  EXPECT_FALSE(ch.next(r.waiter()));
  ch.resumed();
  EXPECT_TRUE(ch.push("c"));  // delivered straight to the waiting reader
  ASSERT_EQ(r.got.size(), 3u);
  EXPECT_EQ(**r.got[2], "c");
}

TEST(BodyChannel, QueuedDataComesBeforeTheEndOrTheError) {
  for (bool with_error : {false, true}) {
    BodyChannel ch(1000);
    ch.push("one");
    ch.push("two");
    if (with_error) {
      ch.close(HttpError(HttpErrorKind::other, "dropped"));
    } else {
      ch.close(std::nullopt);
    }
    EXPECT_TRUE(ch.push("late"));  // ignored after close

    Reader r;
    for (int i = 0; i < 4; ++i) ch.next(r.waiter());
    ASSERT_EQ(r.got.size(), 4u);
    EXPECT_EQ(**r.got[0], "one");
    EXPECT_EQ(**r.got[1], "two");
    for (int i = 2; i < 4; ++i) {
      if (with_error) {
        ASSERT_FALSE(r.got[i].has_value());
        EXPECT_EQ(r.got[i].error().message(), "dropped");
      } else {
        ASSERT_TRUE(r.got[i].has_value());
        EXPECT_FALSE(r.got[i]->has_value());
      }
    }
  }
}

TEST(BodyChannel, CancelledWaitLeavesTheStreamReadable) {
  BodyChannel ch(1000);
  Reader r;
  ch.next(r.waiter());
  EXPECT_TRUE(r.got.empty());
  ch.cancel_wait();
  ASSERT_EQ(r.got.size(), 1u);
  EXPECT_EQ(r.got[0].error().kind(), HttpErrorKind::cancelled);
  ch.cancel_wait();  // nothing waiting: no second completion
  EXPECT_EQ(r.got.size(), 1u);

  ch.push("after");
  ch.next(r.waiter());
  ASSERT_EQ(r.got.size(), 2u);
  EXPECT_EQ(**r.got[1], "after");
}

TEST(BodyChannel, PendingWaitIsCompletedByClose) {
  BodyChannel ch(1000);
  Reader r;
  ch.next(r.waiter());
  ch.close(HttpError(HttpErrorKind::timeout, "idle", TimeoutKind::read_idle));
  ASSERT_EQ(r.got.size(), 1u);
  EXPECT_EQ(r.got[0].error().timeout(), TimeoutKind::read_idle);
}

}  // namespace
}  // namespace tavio::net::detail
