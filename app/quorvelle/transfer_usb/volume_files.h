#pragma once
// File-system work on the recorder's volume that never follows a link: every folder and file
// below the mount point is opened relative to its parent with O_NOFOLLOW, so a link on the
// volume (to the user's home, say) can neither be read through nor deleted through.
// Blocking.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/unique_fd.h"

namespace tavio::app::quorvelle::usb {

// Opens mount/components…; the mount point itself may be reached through links, nothing
// below it. `folder`: the last component must be a folder.
std::expected<UniqueFd, std::error_code> open_below(const std::filesystem::path& mount,
                                                    std::span<const std::string> components,
                                                    bool folder);

struct FolderEntry {
  enum class Type { folder, file, other };  // other: links, devices, sockets, …
  std::string name;
  Type type = Type::other;
  std::optional<std::uint64_t> size;  // none when its metadata cannot be read
};

// The entries of an open folder in the order the file system gives them; "." and ".." left
// out, entries whose type cannot be learnt skipped.
std::expected<std::vector<FolderEntry>, std::error_code> read_folder(const UniqueFd& folder);

// The removals the transfer makes; tests replace them to see a read-only volume, which root
// cannot provoke.
class VolumeFileOps {
 public:
  virtual ~VolumeFileOps() = default;
  // The file `name` in the open folder `parent`.
  virtual std::error_code remove_file(int parent, const std::string& name) = 0;
  // The folder `name` in `parent` with everything in it (links removed, never followed).
  virtual std::error_code remove_tree(int parent, const std::string& name) = 0;
};

std::shared_ptr<VolumeFileOps> real_volume_file_ops();

}  // namespace tavio::app::quorvelle::usb
