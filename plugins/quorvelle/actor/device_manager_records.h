#pragma once
// The plain records that travel in the device manager's messages and replies.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plugins/quorvelle/error/quorvelle_error.h"
#include "plugins/quorvelle/transport/ble/transport.h"

namespace tavio::runtime {
class Notify;
}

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

// The answer of a download: the paths written, and the (dir, name) of each recording written.
// A run that one recording's failure ended early carries that failure; the lists then name the
// recordings written before it, whose cached files stay.
struct SyncFilesReply {
  std::vector<std::string> local_paths;
  std::vector<std::pair<std::string, std::string>> recordings;
  std::optional<QuorvelleError> failure = std::nullopt;
  friend bool operator==(const SyncFilesReply&, const SyncFilesReply&) = default;
};

// The recorder lent to a Wi-Fi link, from the set-up's first step to the end of the link's
// teardown: the recorder then answers a file request over its hotspot, so no download goes over
// Bluetooth LE while a hold lives. The set-up makes it and hands it over with its request for
// the link; the link's downloader keeps it. Its end wakes whoever waits for the recorder.
class WifiLinkHold {
 public:
  WifiLinkHold() = default;
  WifiLinkHold(const WifiLinkHold&) = delete;
  WifiLinkHold& operator=(const WifiLinkHold&) = delete;
  ~WifiLinkHold();

  // `released` is told (every waiter) when this hold ends.
  void wake_at_end(std::weak_ptr<runtime::Notify> released) const;

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::weak_ptr<runtime::Notify>> wake_;
};

// Free and total storage in MB, in the recorder's order.
struct StorageReply {
  std::uint64_t free_mb = 0;
  std::uint64_t total_mb = 0;
  friend bool operator==(const StorageReply&, const StorageReply&) = default;
};

}  // namespace tavio::quorvelle
