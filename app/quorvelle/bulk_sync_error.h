#pragma once
// The one error of the bulk download and of recording decryption, in three forms: the display
// text (logs, "bulk_download:file_failed"), the debug form (diagnostic log lines) and the JSON
// value commands reject with.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <system_error>

namespace tavio::app::quorvelle::storage {
class DbError;
}

namespace tavio::app::quorvelle {

class BulkSyncError {
 public:
  // Declaration order; the ones marked * carry a text.
  enum class Kind {
    already_running,
    live_recording_active,
    device_not_connected,
    not_running,
    record_not_found,   // *
    file_not_found,     // *
    decryption_failed,  // *
    database,           // *
    io,                 // *
    ble,                // *
    transfer,           // *
    cancelled,
    permission_denied,  // *
    binding_code_mismatch,
    reconnect_needed,  // *
    usb_not_ready,
    usb_disconnected,
    wifi_not_ready,
    transport_changed,
  };

  // The text is kept only for the kinds that carry one.
  explicit BulkSyncError(Kind kind, std::string text = {});
  static BulkSyncError from_io(const std::error_code& error);
  static BulkSyncError from_db(const storage::DbError& error);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  bool operator==(const BulkSyncError&) const = default;

  // "Download cancelled", "IO error: abc", ...
  std::string display() const;
  // Cancelled, FileNotFound("abc") (the text escaped as a debug string).
  std::string debug() const;
  // "Cancelled", or {"FileNotFound": "abc"} with the carried text (not the display text).
  // Should the value not be serialisable, a JSON string with the serialiser's message instead.
  nlohmann::json to_json_value() const;

 private:
  Kind kind_;
  std::string text_;
};

// "AlreadyRunning", "FileNotFound", ...
std::string_view variant_name(BulkSyncError::Kind kind);
bool carries_text(BulkSyncError::Kind kind);

// A text in double quotes with backslash escapes for quotes, backslashes and control
// characters, as diagnostic lines print texts.
std::string debug_quoted(std::string_view text);

}  // namespace tavio::app::quorvelle
