#pragma once
// When the operating system refuses to let the program read the recorder's USB volume during
// discovery, the UI learns it ("quorvelle:usb_access_denied") and the USB volume watcher keeps
// the same facts.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/quorvelle/bulk_download/events.h"
#include "app/quorvelle/transfer/device_file_transfer.h"

namespace tavio::app::quorvelle {

inline constexpr std::string_view kUsbAccessDeniedEvent = "quorvelle:usb_access_denied";

struct UsbAccessDeniedRecord {
  std::string mount_path;
  std::optional<std::string> drive_type;
  std::optional<std::int32_t> os_error;
  friend bool operator==(const UsbAccessDeniedRecord&, const UsbAccessDeniedRecord&) = default;
};

struct UsbVolumeSnapshot {
  bool mounted = false;
  std::optional<std::string> mount_path;
};

// The USB volume channel of the volume watcher.
class UsbVolumeAccess {
 public:
  virtual ~UsbVolumeAccess() = default;
  virtual UsbVolumeSnapshot snapshot() const = 0;
  // Replaces the last record; never fails.
  virtual void record_access_denied(UsbAccessDeniedRecord record) = 0;
};

// Null when the program has no USB volume watcher.
using UsbVolumeAccessor = std::function<std::shared_ptr<UsbVolumeAccess>()>;

// Reports a folder listing refused with "permission denied" on a USB run; anything else, or
// nothing to report to, ends it silently.
void report_usb_access_denied(TransferTransport active, const EventSink& events,
                              const UsbVolumeAccessor& usb_volume, const TransferError& error);

}  // namespace tavio::app::quorvelle
