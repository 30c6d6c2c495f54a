/*
 * Holds the loopback log helpers to their exact wording and to two counting rules: the tenth
 * packet-size failure in a row ends a run, and a closed channel is reported once per producer
 * flag.
 */
#include "app/audio/record/producers/process_loopback/process_loopback_log.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace tavio::app::audio {
namespace {

TEST(ProcessLoopbackLog, StartErrorIsADeviceErrorWithTheLayersText) {
  auto error = process_loopback_start_error("0x88890004");
  EXPECT_EQ(error.kind(), RecordError::Kind::DeviceError);
  EXPECT_EQ(error.detail(), "Failed to start process loopback stream: 0x88890004");
}

TEST(ProcessLoopbackLog, TenConsecutivePacketSizeFailuresEndTheRunAndASuccessResetsTheCount) {
  testing::LogCapture logs;
  PacketSizeFailures failures;
  // Nine failures stay below the limit, and the success after them starts the count again, so the
  // next failure counts as 1, not as the tenth.
  for (int i = 1; i <= 9; ++i) EXPECT_FALSE(failures.failed("e"));
  failures.succeeded();
  EXPECT_FALSE(failures.failed("e"));
  EXPECT_EQ(failures.count(), 1u);
  failures.succeeded();
  for (int i = 1; i <= 9; ++i) EXPECT_FALSE(failures.failed("e"));
  EXPECT_TRUE(failures.failed("e"));
  auto lines = logs.messages_for(kProcessLoopbackTarget);
  ASSERT_EQ(lines.size(), 9u + 1u + 10u + 1u);
  // Index 9 is the first line after the reset; index 19 closes the unbroken ten, followed by the
  // extra stop line at 20.
  EXPECT_EQ(lines[9], "[Process Loopback] get_next_packet_size error (1 consecutive): e");
  EXPECT_EQ(lines[19], "[Process Loopback] get_next_packet_size error (10 consecutive): e");
  EXPECT_EQ(lines[20],
            "[Process Loopback] Too many consecutive get_next_packet_size errors (10), stopping "
            "capture");
}

TEST(ProcessLoopbackLog, ChannelClosedIsWrittenOncePerProducer) {
  testing::LogCapture logs;
  std::atomic<bool> reported{false};
  log_loopback_channel_closed(reported);  // first run
  log_loopback_channel_closed(reported);  // second run of the same producer
  EXPECT_EQ(logs.messages_for(kProcessLoopbackTarget),
            std::vector<std::string>{"[Process Loopback] Audio channel closed"});
}

}  // namespace
}  // namespace tavio::app::audio
