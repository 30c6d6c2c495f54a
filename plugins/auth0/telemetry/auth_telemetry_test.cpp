// Each telemetry record: its event name, and its payload's members in order with nulls written.

#include "plugins/auth0/telemetry/auth_telemetry.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace tavio::auth0 {
namespace {

// One telemetry record reduced to its two field values; the payload stays as text so that member
// order can be compared.
struct Written {
  std::string event;
  std::string payload;
};

// Collects the telemetry records in the order written, checking on the way that each is info
// level, has an empty message and holds exactly the event and payload fields.
std::vector<Written> written_telemetry(const testing::LogCapture& logs) {
  std::vector<Written> out;
  for (const auto& r : logs.records()) {
    // The target is spelled out instead of using the constant, so a changed constant makes the
    // tests fail.
    if (r.target != "auth0") continue;
    EXPECT_EQ(r.level, log::Level::info);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.fields.size(), 2u);
    // EXPECT does not stop the test, so this skip keeps the indexing below within the fields.
    if (r.fields.size() != 2) continue;
    EXPECT_EQ(r.fields[0].key, "event");
    EXPECT_EQ(r.fields[1].key, "payload");
    out.push_back({r.fields[0].value, r.fields[1].value});
  }
  return out;
}

// Calls every track function, several both with and without their optional values, and compares
// the exact JSON text. Parsing the payload instead would hide a change in member order.
TEST(AuthTelemetry, EveryEventWithItsPayloadInOrder) {
  testing::LogCapture logs;
  const DetectedBrowser detected{BrowserKind::Chrome, "Google-Chrome.desktop", "xdg_mime"};
  const DetectedBrowser failed{BrowserKind::Unknown, std::nullopt, "xdg_mime"};
  track_browser_launched("a-1", detected);
  track_browser_launched("a-2", failed);
  track_browser_blocked("a-1", detected, "gio open exited with code 2");
  track_auth_error("attempt_expired", "a-1", std::nullopt);
  track_auth_error("access_denied", std::nullopt, "user said \"no\"\nand left");
  track_callback_received("a-1", 1234);
  track_callback_rejected(std::nullopt, std::nullopt, "no_pending_attempt");
  // One millisecond past the 300 s attempt lifetime; the number is written as passed in, since
  // telemetry computes no latency itself.
  track_callback_rejected("a-1", 300001, "attempt_expired");
  track_logout_on_exit("skipped", "config_unavailable");
  track_logout_on_exit("success", std::nullopt);
  track_crash_recovery(true);

  // Must follow the order of the calls above, because records are compared by position. Inside the
  // raw strings a backslash and n are two characters, which is how JSON escapes a line break.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"auth.browser_launched",
       R"({"attempt_id":"a-1","browser":"chrome","identifier":"Google-Chrome.desktop","detection_source":"xdg_mime"})"},
      {"auth.browser_launched",
       R"({"attempt_id":"a-2","browser":"unknown","identifier":null,"detection_source":"xdg_mime"})"},
      {"auth.browser_blocked",
       R"({"attempt_id":"a-1","browser":"chrome","identifier":"Google-Chrome.desktop","error":"gio open exited with code 2"})"},
      {"auth.error", R"({"code":"attempt_expired","correlation_id":"a-1","detail":null})"},
      {"auth.error", R"({"code":"access_denied","correlation_id":null,"detail":"user said \"no\"\nand left"})"},
      {"auth.callback_received", R"({"attempt_id":"a-1","latency_ms":1234,"status":"received","reason":null})"},
      {"auth.callback_rejected",
       R"({"attempt_id":null,"latency_ms":null,"status":"rejected","reason":"no_pending_attempt"})"},
      {"auth.callback_rejected",
       R"({"attempt_id":"a-1","latency_ms":300001,"status":"rejected","reason":"attempt_expired"})"},
      {"auth.logout_on_exit", R"({"status":"skipped","reason":"config_unavailable"})"},
      {"auth.logout_on_exit", R"({"status":"success","reason":null})"},
      {"auth.crash_recovery", R"({"cleared":true})"},
  };
  const auto written = written_telemetry(logs);
  // ASSERT ends the test on a count mismatch, before the loop could index past the end of written.
  ASSERT_EQ(written.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(written[i].event, expected[i].first) << i;
    EXPECT_EQ(written[i].payload, expected[i].second) << i;
    EXPECT_EQ(written[i].payload.find('\n'), std::string::npos);  // one line, line breaks escaped
  }
}

// The bytes ff and fe cannot occur in UTF-8, so serializing the attempt id fails.
TEST(AuthTelemetry, UnwritablePayloadGivesTheWarningInstead) {
  testing::LogCapture logs;
  track_callback_rejected(std::string_view("\xff\xfe"), std::nullopt, "state_mismatch");
  const auto records = logs.records();
  // A single record shows that the warning replaces the info record and is not written beside it.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::warn);
  EXPECT_EQ(records[0].target, "auth0");
  ASSERT_EQ(records[0].fields.size(), 3u);
  EXPECT_EQ(records[0].fields[0].value, "auth.callback_rejected");
  EXPECT_EQ(records[0].fields[1].key, "message");
  EXPECT_EQ(records[0].fields[1].value, "Failed to serialize telemetry payload");
  EXPECT_EQ(records[0].fields[2].key, "error");
  // The error wording belongs to the JSON library, so only its presence is checked.
  EXPECT_FALSE(records[0].fields[2].value.empty());
}

// With the capture's level at warn, the info record is dropped.
TEST(AuthTelemetry, FilteredOutInfoWritesNothing) {
  testing::LogCapture logs("warn");
  track_crash_recovery(true);
  EXPECT_TRUE(logs.records().empty());
}

}  // namespace
}  // namespace tavio::auth0
