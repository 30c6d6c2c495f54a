// The name and row rules the bulk download applies to what the recorder lists.

#include "app/quorvelle/bulk_download/helpers.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace tavio::app::quorvelle {
namespace {

using namespace std::string_literals;

TEST(ValidateDeviceFilenameTest, TheCombinedRule) {
  const std::vector<std::pair<std::string, bool>> cases{
      // Refused by the reserved-name and separator rule.
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"C:x", false},
      {"a\0b"s, false},
      {"con.mp3", false},
      {"LPT9", false},
      {"nul", false},
      {"com1.MP3", false},
      // Refused by the device-name rule (command separator, control bytes, text not UTF-8).
      {"a&b.mp3", false},
      {"a\tb.mp3", false},
      {"a\x7f.mp3", false},
      {"r\xe9\x63.mp3", false},
      {"\xc3(.mp3", false},
      // Accepted.
      {"...", true},
      {"a..b.mp3", true},
      {"r\xc3\xa9\x63.mp3", true},
      {"\xe9\x8c\xb2\xe9\x9f\xb3.mp3", true},
      {" .", true},
      {"CONSOLE.mp3", true},
      {"COM10.mp3", true},
      {"encrypted_20250314093005.mp3", true},
      {"2025-03-14", true},
  };
  for (const auto& [name, safe] : cases) {
    auto checked = validate_device_filename(name);
    EXPECT_EQ(checked.has_value(), safe) << name;
    if (!checked) {
      EXPECT_EQ(checked.error().kind(), BulkSyncError::Kind::transfer);
      EXPECT_TRUE(checked.error().text().starts_with("Unsafe device filename rejected: " + name +
                                                     " \u2014 "))
          << checked.error().text();
      EXPECT_TRUE(checked.error().text().ends_with(
          "; rename it on the recorder's USB volume to sync it"));
    }
  }
}

TEST(ValidateDeviceFilenameTest, TheFolderIsCheckedAsWell) {
  auto folder = validate_device_file("../x", "a.mp3");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().display(),
            "Transfer error: Unsafe device filename rejected: ../x \u2014 it holds a path "
            "separator ('/' or '\\'); rename it on the recorder's USB volume to sync it");
  auto name = validate_device_file("RECORD", "a&b.mp3");
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error().text(),
            "Unsafe device filename rejected: a&b.mp3 \u2014 the recorder's commands use '&' to "
            "separate their fields; rename it on the recorder's USB volume to sync it");
  EXPECT_TRUE(validate_device_file("2025-03-14", "20250314093005.mp3"));
}

TEST(SessIdHelpersTest, TimestampsFromSessionIds) {
  EXPECT_EQ(sess_id_to_recording_timestamp("20240315_093012"), "2024-03-15T09:30:12");
  EXPECT_EQ(sess_id_to_recording_timestamp("20240315-093012"), std::nullopt);
  EXPECT_EQ(sess_id_to_recording_timestamp("20240315093012"), std::nullopt);
  EXPECT_EQ(sess_id_to_recording_timestamp(""), std::nullopt);
}

TEST(SessIdHelpersTest, WholeTokenMatches) {
  const std::vector<std::tuple<std::string, std::vector<std::string>, bool>> cases{
      {"20240315_093012", {"rec_20240315_093012.mp3"}, true},
      {"20240315_093012", {"2024-03-15_09-30-12.mp3"}, true},
      {"20240315_093012", {"20240315093012.mp3"}, true},
      {"20240315_093012", {"A20240315093012.mp3"}, false},
      {"20240315_093012", {"x20240315_0930123.mp3"}, false},
      // A later occurrence that stands alone still counts.
      {"20240315_093012", {"a20240315_093012-20240315_093012"}, true},
      {"20240315_093012", {}, false},
      // An invalid id is searched for as it stands, with the same token rule.
      {"abc", {"x-abc.mp3"}, true},
      {"abc", {"xabc.mp3"}, false},
      {"20240315_093012", {"other.mp3", "live_20240315_093012"}, true},
  };
  for (const auto& [id, names, expected] : cases) {
    EXPECT_EQ(sess_id_in_filenames(id, names), expected) << id << " in " << names.size();
  }
}

TEST(SkipHiddenEntryTest, DropsEmptyAndDotNamesWithOneLineEach) {
  testing::LogCapture logs;
  auto kept = skip_hidden_entry({"2025-01-01", ".Trash", "", "RECORD", ".x"});
  EXPECT_EQ(kept, (std::vector<std::string>{"2025-01-01", "RECORD"}));
  EXPECT_EQ(logs.messages_for("app::quorvelle::bulk_download::orchestrator"),
            (std::vector<std::string>{"[bulk_download] Skipping hidden directory '.Trash'",
                                      "[bulk_download] Skipping hidden directory ''",
                                      "[bulk_download] Skipping hidden directory '.x'"}));
}

TEST(InterruptedLiveRecordingTest, OnlyLiveRecordingsWithTheirSession) {
  EXPECT_TRUE(is_interrupted_live_recording("live_recording", "session_created"));
  EXPECT_FALSE(is_interrupted_live_recording("live_recording", "stopping"));
  EXPECT_FALSE(is_interrupted_live_recording("bulk_sync", "session_created"));
}

TEST(CollectStoppingFilenamesTest, NullsPassedOverAndAFailingRowFailsAll) {
  auto db = storage::DbConnection::open(":memory:", storage::DbConnection::Mode::read_write_create);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->execute_batch(
      "CREATE TABLE t (name TEXT); INSERT INTO t VALUES ('a.mp3'), (NULL), ('b.mp3');"));
  auto rows = db->prepare("SELECT name FROM t ORDER BY rowid");
  ASSERT_TRUE(rows);
  EXPECT_EQ(collect_stopping_filenames(*rows), (std::vector<std::string>{"a.mp3", "b.mp3"}));

  // Text that is not UTF-8 cannot be read: the names gathered before it are dropped.
  ASSERT_TRUE(db->execute_batch("INSERT INTO t VALUES (CAST(X'FF' AS TEXT));"));
  auto bad = db->prepare("SELECT name FROM t ORDER BY rowid");
  ASSERT_TRUE(bad);
  EXPECT_FALSE(collect_stopping_filenames(*bad).has_value());
}

}  // namespace
}  // namespace tavio::app::quorvelle
