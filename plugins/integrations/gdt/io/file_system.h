#pragma once
// The file operations of the GDT bridge, behind one seam: the real one for the program, and a
// fault-injecting one in tests, which run as root and so cannot provoke permission errors,
// interrupted reads or files that change while they are read.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/integrations/gdt/io/io_error.h"

namespace tavio::gdt {

enum class FileType { regular, directory, symlink, other };

// Who may enter a folder the bridge creates: the program's own folders are the user's alone;
// a folder the user named for the practice system gets the session's usual mode.
enum class NewFolder { private_to_user, shared };

struct FileMetadata {
  FileType type = FileType::other;
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point modified;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Follows symbolic links.
  virtual std::expected<FileMetadata, IoError> metadata(const std::filesystem::path& path) = 0;
  // Describes a symbolic link itself.
  virtual std::expected<FileMetadata, IoError> symlink_metadata(const std::filesystem::path& path) = 0;
  // The first `max_bytes` bytes of a regular file (all of it when it is shorter).
  virtual std::expected<std::string, IoError> read_prefix(const std::filesystem::path& path,
                                                          std::size_t max_bytes) = 0;
  // Creates the file with `content` only when nothing exists at `path` (else already_exists).
  virtual std::expected<void, IoError> create_new(const std::filesystem::path& path,
                                                  std::string_view content) = 0;
  // Creates the file with `content` only when nothing exists at `path` (else already_exists),
  // and flushes it to the disk before it returns; a failed write leaves no file behind.
  virtual std::expected<void, IoError> create_new_synced(const std::filesystem::path& path,
                                                         std::string_view content) = 0;
  // Creates the file or truncates it, and writes `content`.
  virtual std::expected<void, IoError> write_file(const std::filesystem::path& path,
                                                  std::string_view content) = 0;
  // Moves `from` to `to` in one step. With `replace` false an existing `to` is kept and the
  // call fails with already_exists.
  virtual std::expected<void, IoError> rename(const std::filesystem::path& from,
                                              const std::filesystem::path& to, bool replace) = 0;
  // The folder with every missing parent; an existing folder is no error and keeps its mode.
  // New files take their folder's openness: private in a folder only the user may enter, the
  // session's mode in one others may read.
  virtual std::expected<void, IoError> create_directories(const std::filesystem::path& path,
                                                          NewFolder access) = 0;
  virtual std::expected<void, IoError> remove_file(const std::filesystem::path& path) = 0;
  // Entry names in the order the system lists them, without "." and "..".
  virtual std::expected<std::vector<std::string>, IoError> read_directory(
      const std::filesystem::path& path) = 0;
};

// The machine's file system.
std::shared_ptr<FileSystem> real_file_system();

}  // namespace tavio::gdt
