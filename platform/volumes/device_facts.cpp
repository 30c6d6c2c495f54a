#include "platform/volumes/device_facts.h"

#include <array>
#include <fstream>
#include <string>

namespace tavio::platform::volumes {

namespace fs = std::filesystem;

std::string_view drive_type_name(DriveType type) {
  switch (type) {
    case DriveType::Removable:
      return "Removable";
    case DriveType::Fixed:
      return "Fixed";
    case DriveType::Remote:
      return "Remote";
    case DriveType::Unknown:
      return "Unknown";
  }
  return "Unknown";
}

bool is_network_fs_type(std::string_view fs_type) {
  static constexpr std::array<std::string_view, 12> kNetwork{
      "nfs", "nfs4", "cifs", "smb3",      "smbfs",      "ncpfs",
      "9p",  "afs",  "ceph", "glusterfs", "fuse.sshfs", "davfs"};
  for (auto name : kNetwork) {
    if (fs_type == name) return true;
  }
  return fs_type.starts_with("fuse.sshfs") || fs_type.starts_with("fuse.rclone");
}

namespace {

bool flag_is_set(const fs::path& file) {
  std::ifstream in(file);
  char c = '0';
  return in.get(c) && c == '1';
}

DriveType sysfs_type(const fs::path& sysfs_root, const MountEntry& entry) {
  if (is_network_fs_type(entry.fs_type)) return DriveType::Remote;
  // Kernel file systems name no device file ("proc", "tmpfs", "overlay").
  if (!entry.device.starts_with('/')) return DriveType::Unknown;
  std::error_code error;
  // /dev/disk/by-uuid/... and /dev/mapper/... are links to the kernel's name.
  const auto device = fs::canonical(entry.device, error);
  if (error) return DriveType::Unknown;
  const auto block = sysfs_root / "class" / "block" / device.filename();
  const auto node = fs::canonical(block, error);
  if (error) return DriveType::Unknown;
  if (node.generic_string().find("/usb") != std::string::npos) return DriveType::Removable;
  // A partition's flag sits on its disk, one level up.
  const auto disk = fs::exists(node / "partition", error) ? node.parent_path() : node;
  return flag_is_set(disk / "removable") ? DriveType::Removable : DriveType::Fixed;
}

}  // namespace

DeviceFacts sysfs_device_facts(fs::path sysfs_root) {
  return [sysfs_root = std::move(sysfs_root)](const MountEntry& entry) {
    return sysfs_type(sysfs_root, entry);
  };
}

DeviceFacts simulated_device_facts() {
  return [](const MountEntry& entry) {
    if (is_network_fs_type(entry.fs_type)) return DriveType::Remote;
    if (!entry.device.starts_with("/dev/")) return DriveType::Unknown;
    const std::string options = "," + entry.options + ",";
    return options.find(",x-removable,") != std::string::npos ? DriveType::Removable
                                                              : DriveType::Fixed;
  };
}

std::vector<fs::path> default_removable_media_folders() { return {"/media", "/run/media"}; }

bool is_volume_candidate(const MountEntry& entry, DriveType type,
                         const std::vector<fs::path>& removable_media_folders) {
  if (type == DriveType::Removable) return true;
  if (type != DriveType::Unknown) return false;
  const auto point = entry.mount_point.lexically_normal();
  for (const auto& folder : removable_media_folders) {
    const auto rel = point.lexically_relative(folder.lexically_normal());
    // Strictly below the folder: the folder itself is no volume.
    if (!rel.empty() && *rel.begin() != ".." && rel != ".") return true;
  }
  return false;
}

}  // namespace tavio::platform::volumes
