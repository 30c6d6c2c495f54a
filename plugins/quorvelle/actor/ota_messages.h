#pragma once
// What a firmware update hands the device manager: the image's source, the coordinator's events
// and the UI emitter the start command makes.

#include <string>
#include <variant>

#include "plugins/quorvelle/dto/command_records.h"

namespace tavio::quorvelle {

struct FirmwareSource {
  struct LocalFile {
    std::string path;
    friend bool operator==(const LocalFile&, const LocalFile&) = default;
  };
  struct Download {
    std::string url;
    std::string device_model;
    std::string target_version;
    friend bool operator==(const Download&, const Download&) = default;
  };
  std::variant<LocalFile, Download> value;
  friend bool operator==(const FirmwareSource&, const FirmwareSource&) = default;
};

struct OtaEvent {
  std::variant<OtaStatePayload, OtaCompletedPayload, OtaFailedPayload> value;
};

// Emits "quorvelle:ota_state", "quorvelle:ota_completed" and "quorvelle:ota_failed"; never fails.
class OtaEventSink {
 public:
  virtual ~OtaEventSink() = default;
  virtual void emit_state(OtaStatePayload payload) = 0;
  virtual void emit_completed(OtaCompletedPayload payload) = 0;
  virtual void emit_failed(OtaFailedPayload payload) = 0;
};

}  // namespace tavio::quorvelle
