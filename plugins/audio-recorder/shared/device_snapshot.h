#pragma once
// Keeps the log quiet while the UI polls the device list: an unchanged listing costs one debug
// line, a changed one is reported once with what was added, removed or changed default.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plugins/audio-recorder/shared/device.h"

namespace tavio::audio_recorder {

struct DeviceSnapshot {
  std::vector<DeviceEntry> inputs;   // sorted by id, bytewise
  std::vector<DeviceEntry> outputs;  // sorted by id, bytewise
  friend bool operator==(const DeviceSnapshot&, const DeviceSnapshot&) = default;
};

struct DeviceListDiff {
  std::vector<std::string> added;
  std::vector<std::string> removed;
  // "NAME: is_default OLD → NEW"
  std::vector<std::string> default_changed;
};

DeviceSnapshot build_device_snapshot(const std::vector<DeviceEntry>& inputs,
                                     const std::vector<DeviceEntry>& outputs);
DeviceListDiff diff_device_lists(const std::vector<DeviceEntry>& old_list,
                                 const std::vector<DeviceEntry>& new_list);

// The last listing this process saw.
class DeviceSnapshotCache {
 public:
  void snapshot_available_devices(DeviceSnapshot snapshot);

 private:
  std::mutex mu_;
  std::optional<DeviceSnapshot> last_;
};

}  // namespace tavio::audio_recorder
