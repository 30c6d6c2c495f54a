#pragma once
// The "bulk_download:" events the UI follows a run by: every payload with its members in their
// fixed order, and the one emitter that ends every run. Emitting never fails a run: a sink
// drops what it cannot deliver.

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_handle.h"

namespace tavio::app::quorvelle {

inline constexpr std::string_view kProgressEvent = "bulk_download:progress";
inline constexpr std::string_view kFileDownloadedEvent = "bulk_download:file_downloaded";
inline constexpr std::string_view kFileSkippedEvent = "bulk_download:file_skipped";
inline constexpr std::string_view kFileFailedEvent = "bulk_download:file_failed";
inline constexpr std::string_view kFileResubmittedEvent = "bulk_download:file_resubmitted";
inline constexpr std::string_view kLiveRecordingRecoveredEvent =
    "bulk_download:live_recording_recovered";
inline constexpr std::string_view kAutoRetryScheduledEvent = "bulk_download:auto_retry_scheduled";
inline constexpr std::string_view kCompleteEvent = "bulk_download:complete";

struct BulkDownloadProgressPayload {
  std::uint32_t completed_files = 0;
  std::uint32_t total_files = 0;
  std::optional<std::string> current_file_name;
  std::uint64_t bytes_transferred = 0;
  std::uint64_t bytes_total = 0;
  std::string transfer_method;
};

struct FileDownloadedPayload {
  std::string device_filename;
  std::uint64_t file_size_bytes = 0;
  bool device_file_deleted = false;
  std::optional<std::string> recording_timestamp;
  std::string transfer_method;
};

struct FileSkippedPayload {
  std::string device_filename;
  std::string reason;
};

struct FileFailedPayload {
  std::string device_filename;
  std::string error;
  bool retryable = true;
};

struct BulkDownloadCompletePayload {
  std::uint32_t total_discovered = 0;
  std::uint32_t downloaded = 0;
  std::uint32_t skipped = 0;
  std::uint32_t failed = 0;
  std::uint32_t decrypt_failed = 0;
  std::string reason;
};

struct AutoRetryScheduledPayload {
  std::uint32_t failed_count = 0;
  std::uint32_t decrypt_failed_count = 0;
};

// camelCase members in the order above; an absent optional text is null, never left out.
nlohmann::ordered_json to_json(const BulkDownloadProgressPayload& payload);
nlohmann::ordered_json to_json(const FileDownloadedPayload& payload);
nlohmann::ordered_json to_json(const FileSkippedPayload& payload);
nlohmann::ordered_json to_json(const FileFailedPayload& payload);
nlohmann::ordered_json to_json(const BulkDownloadCompletePayload& payload);
nlohmann::ordered_json to_json(const AutoRetryScheduledPayload& payload);
// The two events with snake_case keys.
nlohmann::ordered_json file_resubmitted_payload(std::string_view device_filename);
nlohmann::ordered_json live_recording_recovered_payload(
    std::string_view device_filename, const std::optional<std::string>& session_id);

// Where the bulk download's events go; never fails toward its caller.
using EventSink =
    std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

// Every window of `app`; an event the shell refuses is dropped.
EventSink app_event_sink(shell::AppHandle app);

// Sends "bulk_download:complete" and logs the run's summary.
void emit_bulk_download_complete(const EventSink& events, std::uint32_t discovered,
                                 std::uint32_t downloaded, std::uint32_t skipped,
                                 std::uint32_t failed, std::uint32_t decrypt_failed,
                                 std::string reason);

// Calls the sink, swallowing anything it throws.
void emit_event(const EventSink& events, std::string_view event,
                const nlohmann::ordered_json& payload);

}  // namespace tavio::app::quorvelle
