#include "app/quorvelle/bulk_sync_error.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

#include "app/quorvelle/storage/db_error.h"
#include "base/utf8.h"

namespace tavio::app::quorvelle {
namespace {

using Kind = BulkSyncError::Kind;

struct VariantText {
  std::string_view name;
  std::string_view display;  // the whole text, or the prefix before the carried text
  bool carries_text;
};

constexpr std::array<VariantText, 19> kVariants{{
    {"AlreadyRunning", "Download is already running", false},
    {"LiveRecordingActive", "Live recording is active", false},
    {"DeviceNotConnected", "Device is not connected", false},
    {"NotRunning", "Download is not running", false},
    {"RecordNotFound", "Tracking record not found: ", true},
    {"FileNotFound", "Encrypted file not found: ", true},
    {"DecryptionFailed", "Decryption failed: ", true},
    {"Database", "Database error: ", true},
    {"Io", "IO error: ", true},
    {"Ble", "BLE error: ", true},
    {"Transfer", "Transfer error: ", true},
    {"Cancelled", "Download cancelled", false},
    {"PermissionDenied", "Permission denied: ", true},
    {"BindingCodeMismatch", "Binding code mismatch", false},
    {"ReconnectNeeded", "Device reconnection needed: ", true},
    {"UsbNotReady", "USB device not ready (not mounted or mount path invalid)", false},
    {"UsbDisconnected", "USB device disconnected during transfer", false},
    {"WifiNotReady", "WiFi not ready (not set up or connection lost)", false},
    {"TransportChanged", "Transport changed mid-download (e.g. BLE\u2192WiFi)", false},
}};

const VariantText& variant(Kind kind) { return kVariants[static_cast<std::size_t>(kind)]; }

}  // namespace

std::string_view variant_name(Kind kind) { return variant(kind).name; }
bool carries_text(Kind kind) { return variant(kind).carries_text; }

BulkSyncError::BulkSyncError(Kind kind, std::string text)
    : kind_(kind), text_(carries_text(kind) ? std::move(text) : std::string()) {}

BulkSyncError BulkSyncError::from_io(const std::error_code& error) {
  return BulkSyncError(Kind::io, error.message());
}

BulkSyncError BulkSyncError::from_db(const storage::DbError& error) {
  return BulkSyncError(Kind::database, error.message());
}

std::string BulkSyncError::display() const {
  const auto& v = variant(kind_);
  return v.carries_text ? fmt::format("{}{}", v.display, text_) : std::string(v.display);
}

std::string BulkSyncError::debug() const {
  const auto& v = variant(kind_);
  return v.carries_text ? fmt::format("{}({})", v.name, debug_quoted(text_)) : std::string(v.name);
}

nlohmann::json BulkSyncError::to_json_value() const {
  const auto& v = variant(kind_);
  if (!v.carries_text) return std::string(v.name);
  // The writer refuses texts that are not UTF-8; answer with why rather than fail.
  if (!utf8::is_valid(text_))
    return fmt::format("invalid UTF-8 in the text of the error {}", v.name);
  return nlohmann::json{{std::string(v.name), text_}};
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        else
          out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace tavio::app::quorvelle
