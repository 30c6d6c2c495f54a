#pragma once
// The plain records that travel in the device manager's messages and replies.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plugins/quorvelle/transport/ble/transport.h"

namespace tavio::quorvelle {

// One recorder found by a scan. `id` is its Bluetooth address as six colon-separated hex bytes.
struct DiscoveredDevice {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::int16_t> rssi;  // dBm
  friend bool operator==(const DiscoveredDevice&, const DiscoveredDevice&) = default;
};

// One file on the recorder as its file list reports it.
struct PendingRecording {
  std::optional<std::uint64_t> size;
  std::string name;
  std::optional<std::string> dir;
  friend bool operator==(const PendingRecording&, const PendingRecording&) = default;
};

// Connection-parameter preset asked of the link.
using LinkMode = ble::LinkMode;

// How a firmware update reaches the recorder; shown in logs as "Ble" and "Wifi".
enum class TransportKind : std::uint8_t { Ble = 0, Wifi = 1 };

const char* to_log_text(TransportKind kind);

// The answer of a connect: the device id and the recorder's name.
struct ConnectReply {
  std::string device_id;
  std::optional<std::string> device_name;
  friend bool operator==(const ConnectReply&, const ConnectReply&) = default;
};

// The answer of a download: the paths written, and the (dir, name) of every recording taken up.
struct SyncFilesReply {
  std::vector<std::string> local_paths;
  std::vector<std::pair<std::string, std::string>> recordings;
  friend bool operator==(const SyncFilesReply&, const SyncFilesReply&) = default;
};

// Free and total storage in MB, in the recorder's order.
struct StorageReply {
  std::uint64_t free_mb = 0;
  std::uint64_t total_mb = 0;
  friend bool operator==(const StorageReply&, const StorageReply&) = default;
};

}  // namespace tavio::quorvelle
