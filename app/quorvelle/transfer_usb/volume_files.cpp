/*
 * Walks, lists and deletes below a mount point through directory descriptors, so each step
 * resolves one name relative to a folder that is already open. A tree removal opens its folder,
 * takes the complete listing from read_folder, then empties it depth first, with links unlinked
 * like files. Failures travel back as system error codes taken from errno, which has to be read
 * before another call can overwrite it.
 */
#include "app/quorvelle/transfer_usb/volume_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavio::app::quorvelle::usb {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

FolderEntry::Type type_of(mode_t mode) {
  if (S_ISDIR(mode)) return FolderEntry::Type::folder;
  if (S_ISREG(mode)) return FolderEntry::Type::file;
  return FolderEntry::Type::other;
}

class RealVolumeFileOps final : public VolumeFileOps {
 public:
  std::error_code remove_file(int parent, const std::string& name) override {
    if (::unlinkat(parent, name.c_str(), 0) != 0) return last_error();
    return {};
  }

  // Stops at the first failure, so entries already removed stay removed. Because the listing is
  // finished before the first unlink, deletions cannot disturb the directory scan.
  std::error_code remove_tree(int parent, const std::string& name) override {
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return last_error();
    UniqueFd folder(fd);
    auto entries = read_folder(folder);
    if (!entries) return entries.error();
    for (const auto& entry : *entries) {
      const auto error = entry.type == FolderEntry::Type::folder
                             ? remove_tree(folder.get(), entry.name)
                             : remove_file(folder.get(), entry.name);
      if (error) return error;
    }
    // AT_REMOVEDIR succeeds only on an empty folder, hence the children go first.
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return last_error();
    return {};
  }
};

}  // namespace

std::expected<UniqueFd, std::error_code> open_below(const fs::path& mount,
                                                    std::span<const std::string> components,
                                                    bool folder) {
  const int top = ::open(mount.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return std::unexpected(last_error());
  UniqueFd current(top);
  for (std::size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
    // For {"a", "b"} with folder false, "a" must be a directory while "b" may be a file. With no
    // components the loop is skipped and the mount's own descriptor is returned.
    if (!last || folder) flags |= O_DIRECTORY;
    const int next = ::openat(current.get(), components[i].c_str(), flags);
    if (next < 0) return std::unexpected(last_error());
    current = UniqueFd(next);
  }
  return current;
}

std::expected<std::vector<FolderEntry>, std::error_code> read_folder(const UniqueFd& folder) {
  // closedir also closes the descriptor given to fdopendir, so a duplicate is handed over and the
  // caller's stays open. Both share one read position, which is why the stream is rewound before
  // reading.
  const int fd = ::dup(folder.get());
  if (fd < 0) return std::unexpected(last_error());
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const auto error = last_error();
    ::close(fd);
    return std::unexpected(error);
  }
  ::rewinddir(dir);
  std::vector<FolderEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure; only a cleared errno tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // Without AT_SYMLINK_NOFOLLOW a link to a folder would be typed as a folder, and remove_tree
    // would try to descend into it.
    if (::fstatat(folder.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      entries.push_back({name, type_of(info.st_mode), static_cast<std::uint64_t>(info.st_size)});
      continue;
    }
    // The type the folder itself records, when the entry's metadata cannot be read.
    if (entry->d_type == DT_DIR) {
      entries.push_back({name, FolderEntry::Type::folder, std::nullopt});
    } else if (entry->d_type == DT_REG) {
      entries.push_back({name, FolderEntry::Type::file, std::nullopt});
    }
  }
  // Saved before closedir can change it.
  const int read_error = errno;
  ::closedir(dir);
  if (read_error != 0) return std::unexpected(std::error_code(read_error, std::system_category()));
  return entries;
}

std::shared_ptr<VolumeFileOps> real_volume_file_ops() {
  return std::make_shared<RealVolumeFileOps>();
}

}  // namespace tavio::app::quorvelle::usb
