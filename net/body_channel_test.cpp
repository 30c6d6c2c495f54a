#include "net/body_channel.h"

#include <gtest/gtest.h>

namespace tavio::net::detail {
namespace {

// Collects what a reader's waits are completed with.
template <typename T>
struct Collector {
  std::vector<T> got;
  Callback<T> waiter() {
    return [this](T n) { got.push_back(std::move(n)); };
  }
};
using Reader = Collector<BodyChannel::Next>;
using RestReader = Collector<BodyChannel::Rest>;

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

TEST(BodyChannel, PiecesQueuedForALateReaderJoinWithinTheLimit) {
  BodyChannel ch(100);
  ch.announce(1000);  // room is made up to the limit, not up to the announced length
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(ch.push(std::string(10, static_cast<char>('a' + i))));
  EXPECT_FALSE(ch.push("k"));  // the limit holds however the pieces are kept
  EXPECT_EQ(ch.buffered(), 100u);

  Reader r;
  EXPECT_TRUE(ch.next(r.waiter()));  // everything queued, in one piece: resume
  ASSERT_EQ(r.got.size(), 1u);
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += std::string(10, static_cast<char>('a' + i));
  EXPECT_EQ(**r.got[0], expected);
}

TEST(BodyChannel, TheRestTakesWhatIsQueuedThenEveryLaterPieceWithoutPausing) {
  for (bool with_error : {false, true}) {
    BodyChannel ch(100);
    ch.announce(50);  // a length below what comes: the string grows past it
    EXPECT_TRUE(ch.push(std::string(60, 'a')));
    EXPECT_TRUE(ch.push(std::string(60, 'b')));
    EXPECT_FALSE(ch.push("c"));  // paused

    RestReader r;
    EXPECT_TRUE(ch.rest(r.waiter()));  // the queue is taken: the producer may go on
    EXPECT_EQ(ch.buffered(), 0u);
    ch.resumed();
    // A reader of the rest never falls behind: pieces far past the limit are all taken.
    EXPECT_TRUE(ch.push("c"));
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(ch.push(std::string(100, 'd')));
    EXPECT_TRUE(r.got.empty());  // not before the end
    if (with_error) {
      ch.close(HttpError(HttpErrorKind::too_large, "too large"));
    } else {
      ch.close(std::nullopt);
    }
    ASSERT_EQ(r.got.size(), 1u);
    if (with_error) {
      ASSERT_FALSE(r.got[0].has_value());
      EXPECT_EQ(r.got[0].error().kind(), HttpErrorKind::too_large);
    } else {
      ASSERT_TRUE(r.got[0].has_value());
      EXPECT_EQ(*r.got[0],
                std::string(60, 'a') + std::string(60, 'b') + "c" + std::string(500, 'd'));
    }
  }
}

TEST(BodyChannel, CancelledWaitForTheRestLeavesTheStreamReadable) {
  BodyChannel ch(1000);
  RestReader r;
  ch.push("dropped with the wait");
  EXPECT_FALSE(ch.rest(r.waiter()));
  ch.push(" and this");
  ch.cancel_wait();
  ASSERT_EQ(r.got.size(), 1u);
  EXPECT_EQ(r.got[0].error().kind(), HttpErrorKind::cancelled);

  // Pieces queue again, under the limit, for the next reader.
  ch.push("after");
  Reader next;
  ch.next(next.waiter());
  ASSERT_EQ(next.got.size(), 1u);
  EXPECT_EQ(**next.got[0], "after");
  // The rest of a body that has ended is handed over at once, its queued pieces in order.
  ch.push("one");
  EXPECT_FALSE(ch.rest_if_ended().has_value());  // not ended: nothing is taken
  ch.push("two");
  ch.close(std::nullopt);
  auto now = ch.rest_if_ended();
  ASSERT_TRUE(now.has_value() && now->has_value());
  EXPECT_EQ(**now, "onetwo");
  EXPECT_FALSE(ch.rest(r.waiter()));
  ASSERT_EQ(r.got.size(), 2u);
  EXPECT_EQ(*r.got[1], "");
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
