/*
 * Turns a refused USB read into a record on the volume watcher, a log line and a UI event. The
 * filters come first: another transport, another error, no watcher or no known mount path ends it
 * before anything is recorded.
 */
#include "app/quorvelle/bulk_download/usb_access_report.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/redacted_file_name.h"

namespace tavio::app::quorvelle {

void report_usb_access_denied(TransferTransport active, const EventSink& events,
                              const UsbVolumeAccessor& usb_volume, const TransferError& error) {
  if (active != TransferTransport::Usb) return;
  if (error.kind() != TransferError::Kind::io || error.io_error() != std::errc::permission_denied) {
    return;
  }
  // Both the accessor and the volume it returns may be null.
  auto volume = usb_volume ? usb_volume() : nullptr;
  if (!volume) return;
  auto mount_path = volume->snapshot().mount_path;
  if (!mount_path) return;
  // The drive type stays unset, matching the null `driveType` sent below.
  UsbAccessDeniedRecord record{*mount_path, std::nullopt, error.raw_os_error()};
  volume->record_access_denied(record);
  // The mount path is a local path: the line reaches the crash service.
  TAVIO_WARN("app::quorvelle::bulk_download::orchestrator",
             "[bulk_download] USB read denied during discovery — emitting "
             "quorvelle:usb_access_denied (mount={}, os_error={})",
             redacted_file_name(record.mount_path),
             record.os_error ? "Some(" + std::to_string(*record.os_error) + ")" : "None");
  nlohmann::ordered_json payload;
  payload["mountPath"] = record.mount_path;
  // Without a system error code the key is still sent, as null.
  payload["osError"] =
      record.os_error ? nlohmann::ordered_json(*record.os_error) : nlohmann::ordered_json(nullptr);
  payload["driveType"] = nullptr;
  emit_event(events, kUsbAccessDeniedEvent, payload);
}

}  // namespace tavio::app::quorvelle
