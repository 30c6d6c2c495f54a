/*
 * Builds the JSON objects that describe a bulk download's progress and outcome, and hands them to
 * a sink. The to_json overloads and the two snake_case builders only make values; they send
 * nothing. Delivery goes through emit_event, which shields its caller from a missing or throwing
 * sink, and emit_bulk_download_complete uses it before writing the run's summary to the log.
 * app_event_sink makes the sink that leads to the shell.
 */
#include "app/quorvelle/bulk_download/events.h"

#include <nlohmann/json.hpp>

#include "base/json_plain.h"
#include "base/log.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kEventsTarget = "app::quorvelle::bulk_download::events";

// No text becomes an explicit null, while an empty string stays "", so a reader can tell the two
// apart and the key is present in both cases.
nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// ordered_json keeps keys in insertion order, so the order of these assignments is the order of
// the dumped text; moving a line changes the output that the tests compare.
nlohmann::ordered_json to_json(const BulkDownloadProgressPayload& p) {
  nlohmann::ordered_json out;
  out["completedFiles"] = p.completed_files;
  out["totalFiles"] = p.total_files;
  out["currentFileName"] = optional_text(p.current_file_name);
  out["bytesTransferred"] = p.bytes_transferred;
  out["bytesTotal"] = p.bytes_total;
  out["transferMethod"] = p.transfer_method;
  return out;
}

nlohmann::ordered_json to_json(const FileDownloadedPayload& p) {
  nlohmann::ordered_json out;
  out["deviceFilename"] = p.device_filename;
  // Stored as an unsigned 64-bit integer, so even 18446744073709551615 is dumped digit for digit.
  out["fileSizeBytes"] = p.file_size_bytes;
  out["deviceFileDeleted"] = p.device_file_deleted;
  out["recordingTimestamp"] = optional_text(p.recording_timestamp);
  out["transferMethod"] = p.transfer_method;
  return out;
}

nlohmann::ordered_json to_json(const FileSkippedPayload& p) {
  nlohmann::ordered_json out;
  out["deviceFilename"] = p.device_filename;
  out["reason"] = p.reason;
  return out;
}

nlohmann::ordered_json to_json(const FileFailedPayload& p) {
  nlohmann::ordered_json out;
  out["deviceFilename"] = p.device_filename;
  out["error"] = p.error;
  out["retryable"] = p.retryable;
  return out;
}

nlohmann::ordered_json to_json(const BulkDownloadCompletePayload& p) {
  nlohmann::ordered_json out;
  out["totalDiscovered"] = p.total_discovered;
  out["downloaded"] = p.downloaded;
  out["skipped"] = p.skipped;
  out["failed"] = p.failed;
  out["decryptFailed"] = p.decrypt_failed;
  out["reason"] = p.reason;
  return out;
}

nlohmann::ordered_json to_json(const AutoRetryScheduledPayload& p) {
  nlohmann::ordered_json out;
  out["failedCount"] = p.failed_count;
  out["decryptFailedCount"] = p.decrypt_failed_count;
  return out;
}

nlohmann::ordered_json file_resubmitted_payload(std::string_view device_filename) {
  nlohmann::ordered_json out;
  out["device_filename"] = std::string(device_filename);
  return out;
}

nlohmann::ordered_json live_recording_recovered_payload(
    std::string_view device_filename, const std::optional<std::string>& session_id) {
  nlohmann::ordered_json out;
  out["device_filename"] = std::string(device_filename);
  out["session_id"] = optional_text(session_id);
  return out;
}

EventSink app_event_sink(shell::AppHandle app) {
  // The handle is captured by value, so the sink does not depend on the caller's own variable
  // staying alive.
  return [app](std::string_view event, const nlohmann::ordered_json& payload) {
    // The shell's event payloads are plain JSON values; a refused emit is dropped. Recorder
    // names and error texts are bytes the recorder chose: a byte that is not UTF-8 is replaced,
    // as the shell's own messages do, so the UI still hears of the file.
    (void)app.emit(event, tavio::json::plain_json(payload));
  };
}

void emit_event(const EventSink& events, std::string_view event,
                const nlohmann::ordered_json& payload) {
  // Calling an empty std::function would throw std::bad_function_call; returning first keeps a
  // caller without a sink from logging a debug line per event.
  if (!events) return;
  try {
    events(event, payload);
  } catch (const std::exception& e) {
    TAVIO_DEBUG(kEventsTarget, "[bulk_download] event {} not delivered: {}", event, e.what());
  }
}

void emit_bulk_download_complete(const EventSink& events, std::uint32_t discovered,
                                 std::uint32_t downloaded, std::uint32_t skipped,
                                 std::uint32_t failed, std::uint32_t decrypt_failed,
                                 std::string reason) {
  // Positional initialisation: five neighbours share one type, so a swapped pair would still
  // compile and report wrong counts. The text is moved from here on, which is why the log below
  // reads payload.reason.
  BulkDownloadCompletePayload payload{discovered, downloaded,     skipped,
                                      failed,     decrypt_failed, std::move(reason)};
  emit_event(events, kCompleteEvent, to_json(payload));
  TAVIO_INFO("app::quorvelle::bulk_download",
             "[bulk_download] Complete — discovered: {}, downloaded: {}, skipped: {}, failed: {} "
             "(decrypt: {}), reason: {}",
             discovered, downloaded, skipped, failed, decrypt_failed, payload.reason);
}

}  // namespace tavio::app::quorvelle
