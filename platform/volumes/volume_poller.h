#pragma once
// The removable-volume poller: every 2 s it reads the mount table, looks at the mounts that can
// be the recorder (device_facts.h) and reports, as events on a bounded stream, the roots that
// the caller's probe accepts appearing and going away, and candidate roots refusing to be read.
// Releasing its handle stops it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/volumes/device_facts.h"
#include "platform/volumes/mount_source.h"
#include "runtime/cancellation_token.h"
#include "runtime/clock.h"
#include "runtime/join_handle.h"
#include "runtime/mpsc.h"

namespace tavio::runtime {
class Runtime;
}

namespace tavio::platform::volumes {

struct UsbVolumeEvent {
  enum class Kind { Mounted, Unmounted, AccessDenied };
  Kind kind = Kind::Mounted;
  std::filesystem::path mount_path;
  std::optional<std::string> drive_type;  // AccessDenied only
  std::optional<std::int32_t> os_error;   // AccessDenied only, when the refusal carried one

  static UsbVolumeEvent mounted(std::filesystem::path path) {
    return {Kind::Mounted, std::move(path), std::nullopt, std::nullopt};
  }
  static UsbVolumeEvent unmounted(std::filesystem::path path) {
    return {Kind::Unmounted, std::move(path), std::nullopt, std::nullopt};
  }
  friend bool operator==(const UsbVolumeEvent&, const UsbVolumeEvent&) = default;
};

// What the caller's probe says of a readable root.
struct RootProbe {
  enum class Outcome { Volume, NotVolume, AccessDenied, Failed };
  Outcome outcome = Outcome::NotVolume;
  std::error_code error;  // AccessDenied and Failed
};

struct VolumeProbes {
  // The root's metadata, following links; no error: readable.
  std::function<std::error_code(const std::filesystem::path&)> root_status;
  std::function<RootProbe(const std::filesystem::path&)> probe_root;
};

struct DeniedMount {
  std::filesystem::path root;
  std::optional<std::int32_t> os_error;
  DriveType drive_type = DriveType::Unknown;
  friend bool operator==(const DeniedMount&, const DeniedMount&) = default;
};

struct VolumeScan {
  std::set<std::filesystem::path> volumes;
  std::vector<DeniedMount> denied;  // in mount-table order
};

struct VolumePollerOptions {
  MountSource mount_source;
  DeviceFacts device_facts;
  VolumeProbes probes;
  std::vector<std::filesystem::path> removable_media_folders = default_removable_media_folders();
  runtime::Duration interval = std::chrono::seconds(2);
};

// The metadata read of the real file system.
std::error_code stat_root(const std::filesystem::path& root);

// One pass over the mount table; blocking. A table that cannot be read gives no scan.
std::optional<VolumeScan> scan_volumes(const VolumePollerOptions& options);

class VolumePollerHandle {
 public:
  VolumePollerHandle() = default;
  VolumePollerHandle(runtime::CancellationToken token, runtime::JoinHandle<void> task)
      : token_(std::move(token)), task_(std::move(task)) {}
  VolumePollerHandle(VolumePollerHandle&& other) noexcept
      : token_(std::exchange(other.token_, std::nullopt)), task_(std::move(other.task_)) {}
  VolumePollerHandle& operator=(VolumePollerHandle&& other) noexcept;
  ~VolumePollerHandle() { stop(); }

 private:
  void stop();
  std::optional<runtime::CancellationToken> token_;
  runtime::JoinHandle<void> task_;
};

struct VolumePoller {
  runtime::mpsc::Receiver<UsbVolumeEvent> events;
  VolumePollerHandle handle;
};

VolumePoller start_volume_poller(runtime::Runtime& rt, std::size_t capacity,
                                 VolumePollerOptions options);

// The machine's mount table and sysfs facts; with TAVIO_PLATFORM=sim the mount table is the
// file TAVIO_SIM_MOUNTS names (none: an empty table) and the facts are the simulated ones.
VolumePollerOptions machine_volume_options(VolumeProbes probes);

}  // namespace tavio::platform::volumes
