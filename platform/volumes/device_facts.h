#pragma once
// What kind of storage a mount sits on, as far as telling the recorder's volume apart needs it.

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/volumes/mount_table.h"

namespace tavio::platform::volumes {

enum class DriveType {
  Removable,  // a block device with the removable flag, or one on a USB bus
  Fixed,      // any other block device
  Remote,     // a network file system
  Unknown,    // no block device behind it (virtual, fuse, ...)
};

// "Removable", "Fixed", "Remote", "Unknown": the name in logs and events.
std::string_view drive_type_name(DriveType type);

using DeviceFacts = std::function<DriveType(const MountEntry&)>;

// Network file systems by their type name (nfs, cifs, fuse.sshfs, ...).
bool is_network_fs_type(std::string_view fs_type);

// The machine's facts: the block device's removable flag and bus from sysfs (`sysfs_root` is
// "/sys" outside tests).
DeviceFacts sysfs_device_facts(std::filesystem::path sysfs_root = "/sys");

// For simulated mount tables, whose devices do not exist: a "/dev/..." device is a USB stick
// when its mount options hold "x-removable" and a fixed disk otherwise; network types are
// remote, the rest unknown.
DeviceFacts simulated_device_facts();

// The desktop's folders for automatically mounted removable media.
std::vector<std::filesystem::path> default_removable_media_folders();

// Only removable or USB devices, and mounts of unknown kind under a removable-media folder, can be
// the recorder: a fixed, network or system mount is never taken for it, whatever its root holds,
// since what is copied from the recorder's volume is deleted from it afterwards.
bool is_volume_candidate(const MountEntry& entry, DriveType type,
                         const std::vector<std::filesystem::path>& removable_media_folders);

}  // namespace tavio::platform::volumes
