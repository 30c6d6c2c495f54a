#pragma once
// A download is written beside its destination as its part file and only renamed into place
// once it is complete and flushed, so a destination never holds a partial file. The guard
// removes the part file on every way out that did not commit it. Each part file has one writer
// that only appends to it: a new one for the same destination takes the name with a file of its
// own, and the one it replaced can then neither commit nor remove it. A writer's create and
// another's commit or removal for the same destination never interleave. Blocking: use it on
// the blocking pool.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/unique_fd.h"

namespace tavio::app::quorvelle {

// "<destination>&part". "&" separates the fields of a recorder's commands, so no recorder file
// is named with it and no local copy of one can share a part file's name.
inline constexpr std::string_view kPartFileSuffix = "&part";
std::filesystem::path part_path_for(const std::filesystem::path& destination);

// The part files of ended writers under `folder`, at any depth: one left there by an ended
// process is never a complete copy and nothing would ever take it up. `old_form`: files named
// "<name>.part" as earlier releases named part files, which a recording of that very name also
// takes; only their caller can tell which of them are a recording's copy.
struct LeftBehindPartFiles {
  std::vector<std::filesystem::path> ours;
  std::vector<std::filesystem::path> old_form;
};
LeftBehindPartFiles find_part_files_under(const std::filesystem::path& folder);

// Flushes `folder` itself, so that a name just renamed into it survives a power cut.
std::error_code flush_folder(const std::filesystem::path& folder);

class PartFile {
 public:
  // Creates the destination's missing parent folders and the part file (an old one loses the
  // name).
  static std::expected<PartFile, std::error_code> create(std::filesystem::path destination);

  PartFile(PartFile&& other) noexcept;
  PartFile& operator=(PartFile&&) = delete;
  ~PartFile();

  std::error_code write(std::span<const std::uint8_t> bytes);
  // Appends up to `most` bytes read from `source` at its own offset, inside the kernel (no copy
  // through a buffer of ours); 0 at the source's end. invalid_argument or
  // function_not_supported: a source or file system that cannot, to be copied through a buffer.
  std::expected<std::size_t, std::error_code> append_from(int source, std::size_t most);
  // Starts writing the bytes written so far to disk without waiting for it, so that a large
  // file's commit has little left to flush. A hint: a failure here is not reported.
  void start_write_back();
  // Flushes to disk and renames onto the destination, then flushes the folder so that the new
  // name survives a power cut; after a failure the part file is gone. no_such_file_or_directory
  // when a later part file for the destination took the name.
  std::error_code commit();

  // commit() and, for the removal a drop would make, discard now, with `after_name_check` run
  // once the name was found still its own and before the rename or removal: the moment no
  // create for the destination may fall into.
  std::error_code commit_for_test(const std::function<void()>& after_name_check);
  void discard_for_test(const std::function<void()>& after_name_check);

 private:
  struct FileId {
    dev_t device;
    ino_t inode;
  };
  PartFile(std::filesystem::path destination, UniqueFd fd, FileId id)
      : destination_(std::move(destination)), fd_(std::move(fd)), id_(id) {}
  // Whether the part name still names this very file.
  bool holds_its_name() const;
  template <typename AfterNameCheck>
  std::error_code commit_observed(const AfterNameCheck& after_name_check);
  template <typename AfterNameCheck>
  void discard_observed(const AfterNameCheck& after_name_check);
  // The same with the destination's name lock already held.
  template <typename AfterNameCheck>
  void discard_holding_name(const AfterNameCheck& after_name_check);

  std::filesystem::path destination_;
  UniqueFd fd_;
  FileId id_;
  bool done_ = false;
};

}  // namespace tavio::app::quorvelle
