#include "app/audio/record/integrity_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/log_capture.h"

namespace tavio::app::audio {
namespace {

using namespace std::chrono_literals;
using Status = IntegrityStatus;

// A monitor on a clock the test moves by hand, starting at 1 s.
struct Fixture {
  std::chrono::nanoseconds now = 1s;
  IntegrityMonitor monitor{IntegrityConfig{}, [this] { return now; }};
  void successes(int n) {
    for (int i = 0; i < n; ++i) monitor.record_success();
  }
};

Status warning(std::string text) { return {Status::Warning{std::move(text)}}; }
Status failed(std::string text) { return {Status::Failed{std::move(text)}}; }
const Status kHealthy{Status::Healthy{}};
const Status kGrace{Status::GracePeriodStarted{}};

TEST(IntegrityMonitor, ConsecutiveDropsWarnAboveHalfAndFailAtTheLimitUntilADelivery) {
  testing::LogCapture logs;
  Fixture f;
  f.successes(100000);  // the window rate stays below 1 %
  for (int i = 1; i <= 100; ++i) ASSERT_EQ(f.monitor.record_drop(), kHealthy) << i;
  for (int i = 101; i <= 199; ++i) {
    ASSERT_EQ(f.monitor.record_drop(), warning("Consecutive drops " + std::to_string(i)));
  }
  EXPECT_EQ(f.monitor.record_drop(), failed("Consecutive drops reached threshold: 200/200"));
  EXPECT_EQ(f.monitor.record_drop(), failed("Consecutive drops reached threshold: 201/200"));
  EXPECT_TRUE(f.monitor.failed());
  auto lines = logs.messages_for("app::audio::record::integrity");
  EXPECT_EQ(lines, std::vector<std::string>{"Consecutive drops reached threshold: 200/200"});

  // A delivery resets the run (not the window counts) and ends the episode; failed stays.
  f.monitor.record_success();
  EXPECT_EQ(f.monitor.consecutive_drops(), 0u);
  EXPECT_EQ(f.monitor.record_drop(), kHealthy);
  EXPECT_TRUE(f.monitor.failed());
  EXPECT_EQ(f.monitor.total_callbacks(), 100000u + 201u + 1u + 1u);
  EXPECT_EQ(f.monitor.dropped_callbacks(), 202u);
}

TEST(IntegrityMonitor, GracePeriodStartsWarnsInclusivelyThenFails) {
  testing::LogCapture logs;
  Fixture f;
  f.now += 1ms;
  f.successes(49);
  EXPECT_EQ(f.monitor.record_drop(), kGrace);  // 1/50 = 2 %
  EXPECT_TRUE(logs.contains("Drop rate exceeded threshold: 2.000% > 1.000%, starting 3s grace period"));
  f.monitor.record_success();  // 1/51 is still above 1 %: the grace period runs on
  f.now += 3s;
  EXPECT_EQ(f.monitor.record_drop(),
            warning("During grace period, drop rate continues to be too high"));
  f.monitor.record_success();
  f.now += 1ns;
  auto verdict = f.monitor.record_drop();
  EXPECT_EQ(verdict, failed("Grace period ended, drop rate still too high: 5.556%"));  // 3/54
  EXPECT_TRUE(logs.contains(
      "Grace period ended, drop rate still too high: 5.556%, data integrity severely compromised"));
  EXPECT_TRUE(f.monitor.failed());
}

TEST(IntegrityMonitor, ARateOfExactlyTheThresholdNeitherStartsNorCancelsAGrace) {
  testing::LogCapture logs;
  Fixture f;
  f.successes(99);
  EXPECT_EQ(f.monitor.record_drop(), kHealthy);  // 1/100
  Fixture g;
  g.successes(9);
  EXPECT_EQ(g.monitor.record_drop(), kGrace);  // 1/10
  g.successes(89);                             // 1/99: still above
  EXPECT_FALSE(logs.contains("canceling grace period"));
  g.successes(1);  // 1/100: not below
  EXPECT_FALSE(logs.contains("canceling grace period"));
  g.successes(1);  // 1/101
  EXPECT_TRUE(logs.contains("Data integrity restored to normal, canceling grace period"));
}

TEST(IntegrityMonitor, ADropAfterTheWindowStartsANewWindowWithoutItself) {
  Fixture f;
  f.successes(5);
  f.now += 10s;
  EXPECT_EQ(f.monitor.record_drop(), kGrace);  // 1/6, the window is exactly 10 s old
  Fixture g;
  g.successes(5);
  g.now += 10s + 1ns;
  EXPECT_EQ(g.monitor.record_drop(), kHealthy);  // new window, empty: rate 0
  EXPECT_EQ(g.monitor.total_callbacks(), 6u);
}

}  // namespace
}  // namespace tavio::app::audio
