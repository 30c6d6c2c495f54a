#pragma once
// The kernel's mount table (/proc/self/mounts and files in its format): one mount per line,
// "device mount-point type options dump pass", where blanks, tabs, new lines and backslashes
// inside a field are written as three-digit octal escapes ("\040" for a blank).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavio::platform::volumes {

struct MountEntry {
  std::string device;
  std::filesystem::path mount_point;
  std::string fs_type;
  std::string options;  // comma-separated, as written
  friend bool operator==(const MountEntry&, const MountEntry&) = default;
};

// "\040" -> " "; a backslash not followed by three octal digits stays as it is.
std::string unescape_mount_field(std::string_view field);

// Lines with fewer than three fields are skipped. Mount points are read with repeated and
// trailing slashes dropped. A mount point listed twice (a mount over another) keeps only its
// last entry, at the place of that entry.
std::vector<MountEntry> parse_mount_table(std::string_view text);

}  // namespace tavio::platform::volumes
