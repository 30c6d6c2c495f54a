#include "plugins/quorvelle/protocol/text_protocol.h"

#include "base/utf8.h"
#include "plugins/quorvelle/protocol/number_text.h"
#include "plugins/quorvelle/protocol/version_order.h"

namespace tavio::quorvelle::protocol {
namespace {

using Kind = McuNotification::Kind;

McuNotification with_text(Kind kind, std::string_view text) {
  McuNotification out;
  out.kind = kind;
  out.text = text;
  return out;
}

McuNotification bare(Kind kind) {
  McuNotification out;
  out.kind = kind;
  return out;
}

McuNotification other(std::string_view text) { return with_text(Kind::Other, text); }

// "MCU&WIFI&" + name + "&" + password; the password is everything after the first "&".
McuNotification credentials(std::string_view text) {
  const std::string_view rest = text.substr(std::string_view("MCU&WIFI&").size());
  const auto split = rest.find('&');
  if (split == std::string_view::npos) return other(text);
  McuNotification out = with_text(Kind::WifiCredentials, text);
  out.network_name = rest.substr(0, split);
  out.password = rest.substr(split + 1);
  return out;
}

std::optional<std::string_view> after_prefix(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return std::nullopt;
  return text.substr(prefix.size());
}

}  // namespace

std::string_view kind_name(McuNotification::Kind kind) {
  switch (kind) {
    case Kind::RecordingStarted:
      return "RecordingStarted";
    case Kind::RecordingStopped:
      return "RecordingStopped";
    case Kind::RecordingPaused:
      return "RecordingPaused";
    case Kind::RecordingResumed:
      return "RecordingResumed";
    case Kind::FileOrFirmwareInfo:
      return "FileOrFirmwareInfo";
    case Kind::OtaReady:
      return "OtaReady";
    case Kind::OtaAck:
      return "OtaAck";
    case Kind::OtaComplete:
      return "OtaComplete";
    case Kind::OtaError:
      return "OtaError";
    case Kind::WifiRadioOn:
      return "WifiRadioOn";
    case Kind::WifiCredentials:
      return "WifiCredentials";
    case Kind::WifiTransferAck:
      return "WifiTransferAck";
    case Kind::WifiHotspotClosed:
      return "WifiHotspotClosed";
    case Kind::WifiStatus:
      return "WifiStatus";
    case Kind::UsbMode:
      return "UsbMode";
    case Kind::Other:
      return "Other";
  }
  return "Other";
}

McuNotification parse_mcu_notification(std::string_view text) noexcept {
  const std::size_t n = text.size();
  if (n < 5) return other(text);
  if (n <= 6)
    return text.starts_with("MCU&F") ? with_text(Kind::FileOrFirmwareInfo, text) : other(text);

  if (text.starts_with("MCU&STA")) return with_text(Kind::RecordingStarted, text);
  if (text.starts_with("MCU&STO")) return with_text(Kind::RecordingStopped, text);
  if (text.starts_with("MCU&PAU")) return with_text(Kind::RecordingPaused, text);
  if (n == 7) {
    if (text.starts_with("MCU&F")) return with_text(Kind::FileOrFirmwareInfo, text);
    if (text == "MCU&OTA") return bare(Kind::OtaReady);
    return other(text);
  }

  if (text.starts_with("MCU&RESU")) return with_text(Kind::RecordingResumed, text);
  if (text.starts_with("MCU&F")) return with_text(Kind::FileOrFirmwareInfo, text);
  if (text.starts_with("MCU&OTA&")) return bare(Kind::OtaAck);
  if (n == 11 && text == "MCU&OT&OVER") return bare(Kind::OtaComplete);
  if (n == 10 && text == "MCU&OT&ERR") return bare(Kind::OtaError);

  if (n == 9) {
    if (text == "MCU&WIFIO") return bare(Kind::WifiRadioOn);
    if (text == "MCU&WIFIC") return bare(Kind::WifiHotspotClosed);
    if (text.starts_with("MCU&WIFI&")) return credentials(text);
    if (text == "MCU&USB&1" || text == "MCU&USB&0") {
      McuNotification out = bare(Kind::UsbMode);
      out.usb_enabled = text.back() == '1';
      return out;
    }
    return other(text);
  }
  if (n >= 10) {
    if (const auto rest = after_prefix(text, "MCU&WIFIS&")) {
      McuNotification out = bare(Kind::WifiStatus);
      out.status = parse_unsigned<std::uint8_t>(*rest).value_or(255);
      return out;
    }
    if (text.starts_with("MCU&WIFI&")) return credentials(text);
    if (n == 10 && text == "MCU&U&WIFI") return bare(Kind::WifiTransferAck);
  }
  return other(text);
}

std::optional<std::string> decode_device_text(std::span<const std::uint8_t> bytes) {
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!utf8::is_valid(raw)) return std::nullopt;
  const std::string_view text = utf8::trim(raw);
  if (text.size() < 4 || !(text.starts_with("MCU&") || text.starts_with("APP&"))) {
    return std::nullopt;
  }
  return std::string(text);
}

std::vector<std::string_view> split_on(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::vector<std::string_view> split_fields(std::string_view text) { return split_on(text, '&'); }

std::string format_bind_command(std::string_view binding_code) {
  return std::string(kBindPrefix).append(binding_code);
}

std::string format_time_sync_command(std::string_view stamp) {
  return std::string("APP&T&").append(stamp);
}

std::string format_usb_mode_command(bool enable) { return enable ? "APP&USB&1" : "APP&USB&0"; }

std::string format_file_transfer_command(std::string_view directory, std::string_view file_name) {
  return std::string("APP&U&").append(directory).append("&").append(file_name);
}

std::string format_list_command(std::string_view directory) {
  return std::string("APP&LIST&").append(directory);
}

std::string format_delete_command(std::string_view directory, std::string_view file_name) {
  return std::string("APP&D&").append(directory).append("&").append(file_name);
}

std::string format_ota_command(std::uint64_t image_size) {
  return "APP&OTA&" + std::to_string(image_size);
}

std::string wifi_transfer_command() { return "APP&U&WIFI"; }

std::optional<std::uint8_t> read_battery_report(std::string_view text) {
  const auto rest = after_prefix(text, "MCU&BAT&");
  if (!rest || rest->empty()) return std::nullopt;
  return parse_unsigned<std::uint8_t>(*rest);
}

std::optional<StorageReport> read_storage_report(std::string_view text) {
  const auto rest = after_prefix(text, "MCU&SPA&");
  if (!rest) return std::nullopt;
  const auto fields = split_fields(*rest);
  if (fields.size() < 2) return std::nullopt;
  const auto free_mb = parse_unsigned<std::uint64_t>(fields[0]);
  const auto total_mb = parse_unsigned<std::uint64_t>(fields[1]);
  if (!free_mb || !total_mb) return std::nullopt;
  return StorageReport{*free_mb, *total_mb};
}

std::optional<FileNameReport> read_file_name_report(std::string_view text) {
  const auto rest = after_prefix(text, "MCU&FNAME&");
  if (!rest) return std::nullopt;
  const auto fields = split_fields(*rest);
  if (fields[0].empty()) return std::nullopt;
  FileNameReport out{fields[0], std::nullopt};
  if (fields.size() > 1) out.duration_secs = parse_unsigned<std::uint64_t>(fields[1]);
  return out;
}

std::optional<FirmwareReport> read_firmware_report(std::string_view text) {
  const auto rest = after_prefix(text, "MCU&FW&");
  if (!rest) return std::nullopt;
  return FirmwareReport{*rest, firmware_version_cmp(*rest, "2.0.0") != std::strong_ordering::less};
}

std::optional<std::uint8_t> read_device_state_report(std::string_view text) {
  const auto rest = after_prefix(text, "MCU&STE&");
  if (!rest) return std::nullopt;
  return parse_unsigned<std::uint8_t>(*rest);
}

bool device_state_is_recording(std::uint8_t state) { return state == 1 || state == 2; }

std::optional<std::string_view> recording_started_file_name(std::string_view text) {
  if (!text.starts_with("MCU&STA")) return std::nullopt;
  const auto fields = split_fields(text);
  if (fields.size() < 3 || fields[2].empty()) return std::nullopt;
  return fields[2];
}

}  // namespace tavio::quorvelle::protocol
