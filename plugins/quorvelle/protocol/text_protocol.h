#pragma once
// The recorder's text protocol. Commands ("APP&…") are ASCII texts written as exactly their
// bytes; replies and reports ("MCU&…") arrive as command-notify notifications, each one whole
// message. Fields are separated by "&" and inserted without escaping.
//
// parse_mcu_notification classifies one trimmed text by fixed length tests and prefix
// comparisons, allocating nothing; the report readers take the fields of the reports that have
// no kind of their own.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavio::quorvelle::protocol {

struct McuNotification {
  enum class Kind : std::uint8_t {
    RecordingStarted,
    RecordingStopped,
    RecordingPaused,
    RecordingResumed,
    FileOrFirmwareInfo,
    OtaReady,
    OtaAck,
    OtaComplete,
    OtaError,
    WifiRadioOn,
    WifiCredentials,
    WifiTransferAck,
    WifiHotspotClosed,
    WifiStatus,
    UsbMode,
    Other,
  };

  Kind kind = Kind::Other;
  // The whole received text, for the kinds that carry it (a view into the caller's string).
  std::string_view text;
  // WifiCredentials.
  std::string_view network_name;
  std::string_view password;
  // WifiStatus: 255 when the status is not a number.
  std::uint8_t status = 0;
  // UsbMode.
  bool usb_enabled = false;
};

std::string_view kind_name(McuNotification::Kind kind);

McuNotification parse_mcu_notification(std::string_view text) noexcept;

// The notification filter: strict UTF-8 (invalid: nothing), trimmed of Unicode white space,
// kept only when at least 4 bytes long and beginning "MCU&" or "APP&".
std::optional<std::string> decode_device_text(std::span<const std::uint8_t> bytes);

// A plain split at every separator, empty parts kept; split_fields splits at "&".
std::vector<std::string_view> split_on(std::string_view text, char separator);
std::vector<std::string_view> split_fields(std::string_view text);

// Commands.
inline constexpr std::string_view kBindPrefix = "APP&SK&";
inline constexpr std::string_view kBindAccepted = "MCU&SK&OK";
inline constexpr std::string_view kBindRefused = "MCU&SK&ERR";
inline constexpr std::string_view kFirmwareCommand = "APP&FW";
inline constexpr std::string_view kFileNameCommand = "APP&FNAME";
inline constexpr std::string_view kStateCommand = "APP&STE";
inline constexpr std::string_view kBatteryCommand = "APP&BAT";
// How the recorder's answer to kBatteryCommand begins.
inline constexpr std::string_view kBatteryReplyPrefix = "MCU&BAT&";
inline constexpr std::string_view kUsbModeQuery = "APP&GET&USB";
inline constexpr std::string_view kStorageCommand = "APP&SPACE";
inline constexpr std::string_view kStartCommand = "APP&STA";
inline constexpr std::string_view kPauseCommand = "APP&PAU";
inline constexpr std::string_view kResumeCommand = "APP&RESU";
inline constexpr std::string_view kStopCommand = "APP&STO";
inline constexpr std::string_view kBleResetCommand = "APP&BLE&RESET";
inline constexpr std::string_view kListDirsCommand = "APP&LIST_DIRS";
inline constexpr std::string_view kAfterDeleteCommand = "APP&UPDATA";
inline constexpr std::string_view kWifiOnCommand = "APP&WIFIO";
inline constexpr std::string_view kWifiCredentialsCommand = "APP&WIFI";
inline constexpr std::string_view kWifiStatusCommand = "APP&WIFIS";
inline constexpr std::string_view kWifiCloseCommand = "APP&WIFIC";
inline constexpr std::string_view kOtaEndCommand = "APP&OT&OVER";

std::string format_bind_command(std::string_view binding_code);
std::string format_time_sync_command(std::string_view stamp);
std::string format_usb_mode_command(bool enable);
std::string format_file_transfer_command(std::string_view directory, std::string_view file_name);
std::string format_list_command(std::string_view directory);
std::string format_delete_command(std::string_view directory, std::string_view file_name);
std::string format_ota_command(std::uint64_t image_size);
std::string wifi_transfer_command();

// Report readers: nothing when the text is not that report or a required field does not parse
// (the report is then ignored by its reader).
std::optional<std::uint8_t> read_battery_report(std::string_view text);

struct StorageReport {
  std::uint64_t free_mb = 0;
  std::uint64_t total_mb = 0;
  friend bool operator==(const StorageReport&, const StorageReport&) = default;
};
std::optional<StorageReport> read_storage_report(std::string_view text);

struct FileNameReport {
  std::string_view name;
  std::optional<std::uint64_t> duration_secs;
};
// An empty name is ignored.
std::optional<FileNameReport> read_file_name_report(std::string_view text);

struct FirmwareReport {
  std::string_view version;  // the rest of the message, unchanged
  bool at_least_2_0_0 = false;
};
std::optional<FirmwareReport> read_firmware_report(std::string_view text);

// The device state as reported; 1 and 2 mean a recording is under way.
std::optional<std::uint8_t> read_device_state_report(std::string_view text);
bool device_state_is_recording(std::uint8_t state);

// The third "&"-field of a "MCU&STA…" text, when present and not empty.
std::optional<std::string_view> recording_started_file_name(std::string_view text);

}  // namespace tavio::quorvelle::protocol
