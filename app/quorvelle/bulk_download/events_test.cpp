// The "bulk_download:" payloads byte for byte, the completion event and its line, and the USB
// access-denied report.

#include "app/quorvelle/bulk_download/events.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "app/quorvelle/bulk_download/recorded_events_for_test.h"
#include "app/quorvelle/bulk_download/usb_access_report.h"
#include "app/utils/headless_test_app.h"
#include "testing/log_capture.h"

namespace tavio::app::quorvelle {
namespace {

// Compares serialized text rather than JSON values, so key order, explicit nulls and number
// formatting are all checked.
TEST(BulkDownloadEventsTest, PayloadsInTheirOrder) {
  // The rows pair filled optionals with absent ones, and include the largest 64-bit and 32-bit
  // unsigned values, which would show a narrowing or a signed conversion. The quote in a"b.mp3
  // must come out escaped.
  const std::vector<std::pair<nlohmann::ordered_json, std::string>> cases{
      {to_json(BulkDownloadProgressPayload{2, 5, "20250314093005.mp3", 4096, 65536, "usb"}),
       R"({"completedFiles":2,"totalFiles":5,"currentFileName":"20250314093005.mp3","bytesTransferred":4096,"bytesTotal":65536,"transferMethod":"usb"})"},
      {to_json(BulkDownloadProgressPayload{0, 1, std::nullopt, 0, 0, "ble"}),
       R"({"completedFiles":0,"totalFiles":1,"currentFileName":null,"bytesTransferred":0,"bytesTotal":0,"transferMethod":"ble"})"},
      {to_json(FileDownloadedPayload{"a.mp3", 18446744073709551615ull, true, "2025-03-14T09:30:05",
                                     "wifi"}),
       R"({"deviceFilename":"a.mp3","fileSizeBytes":18446744073709551615,"deviceFileDeleted":true,"recordingTimestamp":"2025-03-14T09:30:05","transferMethod":"wifi"})"},
      {to_json(FileDownloadedPayload{"a.mp3", 10, false, std::nullopt, "ble"}),
       R"({"deviceFilename":"a.mp3","fileSizeBytes":10,"deviceFileDeleted":false,"recordingTimestamp":null,"transferMethod":"ble"})"},
      {to_json(FileSkippedPayload{"a.mp3", "already_tracked_completed"}),
       R"({"deviceFilename":"a.mp3","reason":"already_tracked_completed"})"},
      {to_json(FileFailedPayload{"a\"b.mp3", "Transfer error: x", false}),
       R"({"deviceFilename":"a\"b.mp3","error":"Transfer error: x","retryable":false})"},
      {to_json(BulkDownloadCompletePayload{4294967295u, 3, 1, 0, 0, "complete"}),
       R"({"totalDiscovered":4294967295,"downloaded":3,"skipped":1,"failed":0,"decryptFailed":0,"reason":"complete"})"},
      {to_json(AutoRetryScheduledPayload{2, 1}), R"({"failedCount":2,"decryptFailedCount":1})"},
      {file_resubmitted_payload("a.mp3"), R"({"device_filename":"a.mp3"})"},
      {live_recording_recovered_payload("a.mp3", "sess-9"),
       R"({"device_filename":"a.mp3","session_id":"sess-9"})"},
      {live_recording_recovered_payload("a.mp3", std::nullopt),
       R"({"device_filename":"a.mp3","session_id":null})"},
  };
  // dump() without an indent gives the compact form, with no spaces between members, that the
  // expected texts are written in.
  for (const auto& [payload, text] : cases) EXPECT_EQ(payload.dump(), text);
}

// A run that found nothing still sends its completion event, with each zero written out instead of
// omitted.
TEST(BulkDownloadEventsTest, CompleteWithZerosAndItsLine) {
  testing::LogCapture logs;
  test::RecordedEvents events;
  emit_bulk_download_complete(events.sink(), 0, 0, 0, 0, 0, "no_files");
  // The whole recorded list is compared, so a second event would fail the test as surely as a
  // wrong payload.
  EXPECT_EQ(
      events.all(),
      (std::vector<std::pair<std::string, std::string>>{
          {"bulk_download:complete",
           R"({"totalDiscovered":0,"downloaded":0,"skipped":0,"failed":0,"decryptFailed":0,"reason":"no_files"})"}}));
  EXPECT_TRUE(
      logs.contains("[bulk_download] Complete — discovered: 0, downloaded: 0, skipped: 0, "
                    "failed: 0 (decrypt: 0), reason: no_files"));
}

TEST(BulkDownloadEventsTest, AFailingEmitChangesNothing) {
  // Three ways for delivery to come to nothing: an exception that emit_event catches, a
  // default-constructed handle behind the real application sink, and an empty std::function that
  // is never called.
  const std::vector<std::pair<std::string, EventSink>> sinks{
      {"a sink that throws",
       [](std::string_view, const nlohmann::ordered_json&) {
         throw std::runtime_error("no window");
       }},
      {"an application that has ended", app_event_sink(shell::AppHandle{})},
      {"no sink", EventSink{}},
  };
  for (const auto& [name, sink] : sinks) {
    SCOPED_TRACE(name);
    testing::LogCapture logs;
    emit_bulk_download_complete(sink, 3, 2, 1, 0, 0, "complete");
    // The summary is logged after the emit, so finding it shows that control came back from the
    // sink and the function ran to its end.
    EXPECT_TRUE(
        logs.contains("[bulk_download] Complete — discovered: 3, downloaded: 2, skipped: 1, "
                      "failed: 0 (decrypt: 0), reason: complete"));
  }
}

// The recorder names its files and folders, and its refusals carry its own words: a byte that is
// not UTF-8 there must not cost the UI the event.
TEST(BulkDownloadEventsTest, ABadByteInARecorderTextStillReachesTheApplication) {
  app::test::HeadlessApp app;
  std::vector<nlohmann::json> heard;
  // The callback writes to heard by reference, so it is unregistered further down while that
  // vector still exists.
  auto listener = app.handle().listen("bulk_download:file_failed", [&](const shell::Event& event) {
    heard.push_back(event.payload);
  });
  // Stops the test here on failure, because the listener is dereferenced later to unregister it.
  ASSERT_TRUE(listener.has_value());
  const auto sink = app_event_sink(app.handle());
  // The first literal is split because a hex escape takes every hex digit that follows: \xff1
  // would be read as one escape. In the second, 0xC3 opens a two-byte UTF-8 sequence that "("
  // cannot continue, so the byte is invalid while the bracket itself is fine.
  emit_event(sink, kFileFailedEvent,
             to_json(FileFailedPayload{"REC\xff"
                                       "1.mp3",
                                       "refused: \xc3(", true}));
  // A well-formed event after the malformed one shows that the same sink goes on delivering, and
  // in order.
  emit_event(sink, kFileFailedEvent, to_json(FileFailedPayload{"REC2.mp3", "busy", false}));
  app.settle();
  app.handle().unlisten(*listener);
  // The size is asserted, not just expected, since the lines below index both elements.
  ASSERT_EQ(heard.size(), 2u);
  // One bad byte becomes one U+FFFD and its neighbours stay: REC, the replacement, then 1.mp3.
  EXPECT_EQ(heard[0]["deviceFilename"], "REC\uFFFD1.mp3");
  EXPECT_EQ(heard[0]["error"], "refused: \uFFFD(");
  EXPECT_EQ(heard[0]["retryable"], true);
  EXPECT_EQ(heard[1]["deviceFilename"], "REC2.mp3");
}

// Stands in for the USB volume: it answers with whatever snapshot the test put in state and keeps
// the records handed to it, so a case can check both what was reported and that nothing was.
class FakeUsbVolume final : public UsbVolumeAccess {
 public:
  UsbVolumeSnapshot state;
  std::vector<UsbAccessDeniedRecord> records;
  UsbVolumeSnapshot snapshot() const override { return state; }
  void record_access_denied(UsbAccessDeniedRecord record) override { records.push_back(record); }
};

// A report needs four things at once: the USB transport, a permission error, a mount path and a
// volume watcher. When it is made, the event, the stored record and the log line must agree.
TEST(UsbAccessDeniedTest, OnlyARefusedUsbReadWithAMountPathIsReported) {
  // Built in the system category, so the error carries a raw OS number, 13 for EACCES on Linux.
  // The second row uses std::errc::permission_denied from the generic category instead: still a
  // refusal, but its OS code is expected as null.
  const auto denied = TransferError::io(std::error_code(EACCES, std::system_category()));
  struct Case {
    std::string name;
    TransferTransport transport;
    TransferError error;
    std::optional<std::string> mount_path;
    bool has_volume_watcher;
    std::optional<std::string> event;  // the payload sent, none: nothing at all
    // Left empty in the rows that expect silence, where it is not compared.
    std::string line;
  };
  // The first two rows are reported. Each later row differs from the first in a single condition,
  // so a failure points at the check that let it through.
  const std::vector<Case> cases{
      {"denied with the OS error", TransferTransport::Usb, denied, "/media/u/QV", true,
       R"({"mountPath":"/media/u/QV","osError":13,"driveType":null})",
       "[bulk_download] USB read denied during discovery — emitting quorvelle:usb_access_denied "
       "(mount=<redacted>, os_error=Some(13))"},
      {"denied without an OS code", TransferTransport::Usb,
       TransferError::io(std::make_error_code(std::errc::permission_denied)), "/media/u/QV", true,
       R"({"mountPath":"/media/u/QV","osError":null,"driveType":null})",
       "[bulk_download] USB read denied during discovery — emitting quorvelle:usb_access_denied "
       "(mount=<redacted>, os_error=None)"},
      {"the volume just went away", TransferTransport::Usb, denied, std::nullopt, true,
       std::nullopt, ""},
      {"no volume watcher", TransferTransport::Usb, denied, "/media/u/QV", false, std::nullopt, ""},
      {"file not found", TransferTransport::Usb,
       TransferError::io(std::error_code(ENOENT, std::system_category())), "/media/u/QV", true,
       std::nullopt, ""},
      {"a time-out", TransferTransport::Usb, TransferError::interrupted("timed out"), "/media/u/QV",
       true, std::nullopt, ""},
      {"denied over Bluetooth LE", TransferTransport::Ble, denied, "/media/u/QV", true,
       std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture logs;
    test::RecordedEvents events;
    // A new volume for each case, so records left by one row cannot satisfy or spoil the next.
    auto volume = std::make_shared<FakeUsbVolume>();
    volume->state = {c.mount_path.has_value(), c.mount_path};
    // A null pointer plays the missing watcher. The fake exists all the same, so its records can
    // be checked for being empty. The captures are by reference, which holds because the accessor
    // is used within this iteration.
    UsbVolumeAccessor accessor = [&]() -> std::shared_ptr<UsbVolumeAccess> {
      return c.has_volume_watcher ? volume : nullptr;
    };
    report_usb_access_denied(c.transport, events.sink(), accessor, c.error);
    if (c.event) {
      EXPECT_EQ(events.all(), (std::vector<std::pair<std::string, std::string>>{
                                  {"quorvelle:usb_access_denied", *c.event}}));
      // Must hold before records[0] is read below.
      ASSERT_EQ(volume->records.size(), 1u);
      // The record and the event carry the real path, while the expected log line shows <redacted>
      // in its place.
      EXPECT_EQ(volume->records[0].mount_path, "/media/u/QV");
      EXPECT_EQ(volume->records[0].drive_type, std::nullopt);
      // Compared with the error's own code, so this one line covers both reported rows: 13 in the
      // first, none in the second.
      EXPECT_EQ(volume->records[0].os_error, c.error.raw_os_error());
      EXPECT_TRUE(logs.contains(c.line));
    } else {
      EXPECT_TRUE(events.all().empty());
      EXPECT_TRUE(volume->records.empty());
      // Searches for a fixed phrase because c.line is empty here and would say nothing about the
      // log.
      EXPECT_FALSE(logs.contains("USB read denied"));
    }
  }
}

}  // namespace
}  // namespace tavio::app::quorvelle
