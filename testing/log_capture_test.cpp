/*
 * Checks that first_mention() searches messages and field values in the order logged.
 */
#include "testing/log_capture.h"

#include <gtest/gtest.h>

namespace tavio::testing {
namespace {

TEST(LogCapture, FirstMentionLooksInMessagesAndFieldValues) {
  LogCapture logs;
  TAVIO_INFO("t", "plain line");
  TAVIO_LOG_FIELDS(log::Level::warn, "t", ({{"error", "code=abc123"}}), "failed");
  TAVIO_INFO("t", "token abc123 again");
  // Only the field matches in this record, yet it precedes the plain message with the same text.
  EXPECT_EQ(logs.first_mention("abc123"), "failed error=code=abc123");
  EXPECT_EQ(logs.first_mention("again"), "token abc123 again");
  EXPECT_EQ(logs.first_mention("absent"), std::nullopt);
}

}  // namespace
}  // namespace tavio::testing
