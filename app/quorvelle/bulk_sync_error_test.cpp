// The three forms of the bulk download's error for every variant, and the escaping each form
// does (or does not do) with awkward texts.

#include "app/quorvelle/bulk_sync_error.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "app/quorvelle/bulk_download/chunk_attempt_failure.h"
#include "app/quorvelle/storage/db_error.h"

namespace tavio::app::quorvelle {
namespace {

using K = BulkSyncError::Kind;

struct Variant {
  K kind;
  const char* name;
  const char* display;  // with the text "abc" where the variant carries one
};

const std::vector<Variant> kAll = {
    {K::already_running, "AlreadyRunning", "Download is already running"},
    {K::live_recording_active, "LiveRecordingActive", "Live recording is active"},
    {K::device_not_connected, "DeviceNotConnected", "Device is not connected"},
    {K::not_running, "NotRunning", "Download is not running"},
    {K::record_not_found, "RecordNotFound", "Tracking record not found: abc"},
    {K::file_not_found, "FileNotFound", "Encrypted file not found: abc"},
    {K::decryption_failed, "DecryptionFailed", "Decryption failed: abc"},
    {K::database, "Database", "Database error: abc"},
    {K::io, "Io", "IO error: abc"},
    {K::ble, "Ble", "BLE error: abc"},
    {K::transfer, "Transfer", "Transfer error: abc"},
    {K::cancelled, "Cancelled", "Download cancelled"},
    {K::permission_denied, "PermissionDenied", "Permission denied: abc"},
    {K::binding_code_mismatch, "BindingCodeMismatch", "Binding code mismatch"},
    {K::reconnect_needed, "ReconnectNeeded", "Device reconnection needed: abc"},
    {K::usb_not_ready, "UsbNotReady", "USB device not ready (not mounted or mount path invalid)"},
    {K::usb_disconnected, "UsbDisconnected", "USB device disconnected during transfer"},
    {K::wifi_not_ready, "WifiNotReady", "WiFi not ready (not set up or connection lost)"},
    {K::transport_changed, "TransportChanged",
     "Transport changed mid-download (e.g. BLE\u2192WiFi)"},
};

TEST(BulkSyncError, EveryVariantDisplaysSerialisesAndPrintsForDebugging) {
  ASSERT_EQ(kAll.size(), 19u);
  for (const auto& v : kAll) {
    BulkSyncError e(v.kind, "abc");
    EXPECT_EQ(e.display(), v.display) << v.name;
    if (carries_text(v.kind)) {
      EXPECT_EQ(e.to_json_value(), nlohmann::json({{v.name, "abc"}})) << v.name;
      EXPECT_EQ(e.debug(), std::string(v.name) + "(\"abc\")");
    } else {
      EXPECT_EQ(e.to_json_value(), nlohmann::json(v.name)) << v.name;
      EXPECT_EQ(e.debug(), v.name);
      EXPECT_EQ(e.text(), "");  // a text given to a plain variant is dropped
    }
  }
}

TEST(BulkSyncError, QuotesAndBackslashesAreEscapedByJsonAndDebugButNotByTheDisplay) {
  const std::string text = "C:\\rec \"one\"\n";
  BulkSyncError e(K::file_not_found, "File not found: " + text);
  EXPECT_EQ(e.display(), "Encrypted file not found: File not found: " + text);
  EXPECT_EQ(e.to_json_value().dump(), R"({"FileNotFound":"File not found: C:\\rec \"one\"\n"})");
  EXPECT_EQ(e.debug(), R"(FileNotFound("File not found: C:\\rec \"one\"\n"))");
  EXPECT_EQ(debug_quoted(std::string("a\0\x1b", 3)), R"("a\0\u{1b}")");
}

TEST(BulkSyncError, ATextThatCannotBeSerialisedGivesTheSerialisersMessageInstead) {
  BulkSyncError e(K::io, "bad \xff byte");
  auto value = e.to_json_value();
  ASSERT_TRUE(value.is_string());
  EXPECT_NO_THROW((void)value.dump());
  EXPECT_NE(value.get<std::string>().find("UTF-8"), std::string::npos);
}

TEST(BulkSyncError, IoAndDatabaseErrorsConvertWithTheirDisplayText) {
  auto io = BulkSyncError::from_io(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(io.kind(), K::io);
  EXPECT_EQ(io.display(), "IO error: No such file or directory");
  auto db_error = storage::DbError::from_sqlite(SQLITE_BUSY, "database is locked");
  auto db = BulkSyncError::from_db(db_error);
  EXPECT_EQ(db.kind(), K::database);
  EXPECT_EQ(db.display(), "Database error: " + db_error.message());
}

TEST(ChunkAttemptFailure, DebugFormsNameTheVariantAndQuoteTheText) {
  EXPECT_EQ((ChunkAttemptFailure{ChunkAttemptFailure::Kind::skipped, "already_on_disk"}).debug(),
            R"(Skipped("already_on_disk"))");
  EXPECT_EQ((ChunkAttemptFailure{ChunkAttemptFailure::Kind::failed, "CRC \"x\""}).debug(),
            R"(Failed("CRC \"x\""))");
}

}  // namespace
}  // namespace tavio::app::quorvelle
