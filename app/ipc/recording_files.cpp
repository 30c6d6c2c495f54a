/*
 * Reads, lists, measures and removes recordings on behalf of a page, keeping to the product data
 * folder. A path from the page is first checked as text, then links are resolved on disk and the
 * result is compared with the resolved data folder. Reading follows a link and checks where it
 * ends; removing resolves just the parent folder, so that the link itself goes. The data folder is
 * looked up anew for each operation, and its absence is an error or a logged no-op.
 */
#include "app/ipc/recording_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/folder_name.h"
#include "base/log.h"
#include "base/redacted_file_name.h"

namespace tavio::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLog = "app::ipc::recording";

// True when `path` lies below `folder` (both normalised); the folder itself is not below.
bool is_below(const fs::path& path, const fs::path& folder) {
  // Compares whole components, not characters: "/d/audio2/x.wav" is not below "/d/audio", although
  // the text begins the same.
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return p != path.end() && !p->empty();
}

// Also serves as the marker is_refused_session compares with, so a different wording in one of the
// returns below would change how the failure is logged.
constexpr std::string_view kNoSessionFolder = "Session directory not found";

std::string redacted(std::string_view page_path) { return redacted_file_name(page_path); }

// Normalised absolute form of what the page sent, or why it cannot name a file.
std::expected<fs::path, std::string> page_file_path(std::string_view page_path) {
  // System calls end a path at the first NUL, so the file opened would not be the path that was
  // checked.
  if (page_path.find('\0') != std::string_view::npos)
    return std::unexpected("the path holds a NUL");
  fs::path path(page_path);
  if (!path.is_absolute()) return std::unexpected("the path is not absolute");
  // Folds dots before the folder comparison: "/d/audio/../../etc/x" becomes "/etc/x" and is seen
  // to lie outside "/d".
  path = path.lexically_normal();
  auto name = path.filename();
  if (name.empty() || name == "." || name == "..")
    return std::unexpected("the path has no file name");
  return path;
}

}  // namespace

bool is_refused_session(std::string_view error) { return error == kNoSessionFolder; }

RecordingFiles::RecordingFiles(DataFolder ensure_data_dir)
    : ensure_data_dir_(std::move(ensure_data_dir)) {}

std::expected<fs::path, std::string> RecordingFiles::root() const {
  if (!ensure_data_dir_)
    return std::unexpected("the product data folder is not available in this build");
  std::error_code ec;
  // Canonical, so that it can be compared with other resolved paths even when the data folder is
  // itself reached through a link. It fails if the folder does not exist.
  auto folder = fs::canonical(ensure_data_dir_(), ec);
  if (ec) return std::unexpected("the product data folder cannot be used: " + ec.message());
  return folder;
}

std::expected<fs::path, std::string> RecordingFiles::confine(std::string_view page_path) const {
  auto folder = root();
  if (!folder) return std::unexpected(folder.error());
  auto path = page_file_path(page_path);
  if (!path) return std::unexpected(path.error());
  // Paths that do not even name the folder are refused without looking at the disk.
  if (!is_below(*path, *folder) && !is_below(*path, ensure_data_dir_().lexically_normal())) {
    return std::unexpected("the path is outside the data folder");
  }
  std::error_code ec;
  // Needs an existing file and follows links, so a link in the data folder that leads elsewhere
  // passes the text check above and is refused by the next one.
  auto resolved = fs::canonical(*path, ec);
  if (ec) return std::unexpected(ec.message());
  if (!is_below(resolved, *folder)) return std::unexpected("the path is outside the data folder");
  return resolved;
}

std::expected<AudioFile, std::string> RecordingFiles::read(std::string_view page_path) const {
  auto path = confine(page_path);
  if (!path) return std::unexpected(path.error());
  return read_audio_file(*path);
}

void RecordingFiles::remove(std::string_view page_path) const {
  auto folder = root();
  if (!folder) {
    TAVIO_WARN(kLog, "[Recording] Not removing {}: {}", redacted(page_path), folder.error());
    return;
  }
  auto path = page_file_path(page_path);
  if (!path) {
    TAVIO_WARN(kLog, "[Recording] Not removing {}: {}", redacted(page_path), path.error());
    return;
  }
  // The folder is resolved, not the file: a link inside the data folder is removed itself,
  // whatever it points to.
  std::error_code ec;
  auto parent = fs::canonical(path->parent_path(), ec);
  if (ec) return;  // no such folder, so no such file
  // Equality is tested separately because is_below does not count the folder itself, and a file
  // directly in the data folder may be removed.
  if (parent != *folder && !is_below(parent, *folder)) {
    TAVIO_WARN(kLog, "[Recording] Not removing {}: the path is outside the data folder",
               redacted(page_path));
    return;
  }
  auto target = parent / path->filename();
  // Does not follow a link, so a link to a folder counts as a link and can be removed, while a
  // real folder is refused below.
  auto status = fs::symlink_status(target, ec);
  if (ec || status.type() == fs::file_type::not_found) return;
  if (status.type() == fs::file_type::directory) {
    TAVIO_WARN(kLog, "[Recording] Not removing {}: it is a folder", target.string());
    return;
  }
  // False without an error code means that the file had already gone, which is not a failure.
  if (!fs::remove(target, ec) && ec) {
    TAVIO_WARN(kLog, "[Recording] Failed to remove recording file {}: {}", target.string(),
               ec.message());
  }
}

std::expected<std::vector<AudioFile>, std::string> RecordingFiles::list_session(
    std::string_view session_id) const {
  // An id that is not one plain folder name cannot name a session folder: nothing is read.
  if (!is_single_folder_name(session_id)) return std::unexpected(std::string(kNoSessionFolder));
  auto folder = root();
  if (!folder) return std::unexpected(folder.error());
  std::error_code ec;
  auto session = fs::canonical(*folder / "audio" / fs::path(session_id), ec);
  // A missing folder, a plain file and a link leading outside give the same error, so the page
  // cannot tell them apart.
  if (ec || !fs::is_directory(session)) return std::unexpected(std::string(kNoSessionFolder));
  if (!is_below(session, *folder)) return std::unexpected(std::string(kNoSessionFolder));

  std::vector<fs::path> paths;
  // Uses the error-code forms, so a failing step ends the loop instead of throwing; the check
  // after the loop then discards the partial list.
  for (fs::directory_iterator it(session, ec), end; !ec && it != end; it.increment(ec)) {
    // Links are skipped: one could lead out of the data folder.
    if (it->symlink_status().type() == fs::file_type::regular) paths.push_back(it->path());
  }
  if (ec) return std::unexpected(ec.message());
  // Directory order is unspecified; sorting gives the page the same order on each call.
  std::sort(paths.begin(), paths.end());
  std::vector<AudioFile> files;
  files.reserve(paths.size());
  for (const auto& path : paths) {
    auto file = read_audio_file(path);
    // One unreadable file fails the whole listing instead of being left out unnoticed.
    if (!file) return std::unexpected(file.error());
    files.push_back(std::move(*file));
  }
  return files;
}

std::uint64_t RecordingFiles::audio_folder_size() const {
  auto folder = root();
  if (!folder) {
    TAVIO_ERROR(kLog, "[Recording] Failed to get directory size: {}", folder.error());
    return 0;
  }
  std::error_code ec;
  const auto audio = *folder / "audio";
  std::uint64_t total = 0;
  if (fs::symlink_status(audio, ec).type() == fs::file_type::not_found) {
    // A fresh install has recorded nothing yet.
    TAVIO_DEBUG(kLog, "[Recording] No audio folder yet: its size is 0");
    return 0;
  }
  // Drops what the status query may have left, since the loop below runs only while there is no
  // error.
  ec.clear();
  fs::recursive_directory_iterator it(audio, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Links are not counted, nor are linked folders entered, so the total covers regular files
    // within the folder itself.
    if (it->symlink_status().type() != fs::file_type::regular) continue;
    auto size = it->file_size(ec);
    if (ec) break;
    total += size;
  }
  // A walk that broke off gives 0, not the partial sum.
  if (ec) {
    TAVIO_ERROR(kLog, "[Recording] Failed to get directory size: {}", ec.message());
    return 0;
  }
  return total;
}

namespace {

bool kept(const fs::path& path, const std::vector<fs::path>& keep) {
  for (const auto& k : keep) {
    std::error_code ec;
    // Compares the files themselves, so another spelling of the same path still matches. A path
    // that does not exist gives false.
    if (fs::equivalent(path, k, ec)) return true;
  }
  return false;
}

bool holds_kept(const fs::path& folder, const std::vector<fs::path>& keep) {
  std::error_code ec;
  // The weak form accepts paths that do not exist yet, so a kept file still to be created protects
  // its folder too.
  const auto resolved_folder = fs::weakly_canonical(folder, ec);
  for (const auto& k : keep) {
    const auto resolved = fs::weakly_canonical(k, ec);
    if (!ec && is_below(resolved, resolved_folder)) return true;
  }
  return false;
}

// Removes `folder` with its content, except the kept files; false (with `ec`) on a failure.
void remove_except(const fs::path& folder, const std::vector<fs::path>& keep, std::error_code& ec) {
  // With nothing to keep inside, the folder goes in one step. If just
  // "tmp/microphone_recorded.wav" is kept, "audio" is removed whole and "tmp" is walked entry by
  // entry.
  if (!holds_kept(folder, keep)) {
    fs::remove_all(folder, ec);
    return;
  }
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto entry = it->path();
    std::error_code entry_ec;
    if (kept(entry, keep)) continue;
    // A link to a folder is removed as a link; descending into it would delete files elsewhere.
    if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec)) {
      remove_except(entry, keep, ec);
      if (ec) return;
      // A subfolder that holds a kept file is not empty and stays.
      if (fs::is_empty(entry, entry_ec)) fs::remove(entry, entry_ec);
    } else {
      fs::remove(entry, ec);
    }
  }
  // A folder that is not there has nothing to remove, which counts as success.
  if (ec == std::errc::no_such_file_or_directory) ec.clear();
}

}  // namespace

void RecordingFiles::remove_working_folders(const std::vector<fs::path>& keep) const {
  auto folder = root();
  if (!folder) {
    TAVIO_ERROR(kLog, "[Recording] Failed to remove audio directory: {}", folder.error());
    TAVIO_ERROR(kLog, "[Recording] Failed to remove tmp directory: {}", folder.error());
    return;
  }
  for (const char* name : {"audio", "tmp"}) {
    const auto emptied = *folder / name;
    std::error_code ec;
    remove_except(emptied, keep, ec);
    // Made again even after a partial failure: without it no recording could start.
    std::error_code made;
    // A folder that survived because of kept files is no error here. The first failure is the one
    // reported, so a removal error is not replaced by this one.
    fs::create_directory(emptied, made);
    if (!ec && made) ec = made;
    if (ec) TAVIO_ERROR(kLog, "[Recording] Failed to remove {} directory: {}", name, ec.message());
  }
}

// Shows the page's text unchanged when it names something below the data folder, in resolved or
// unresolved form, and shortens it otherwise. The page's path is compared as text, so a missing
// file can be logged as well.
std::string RecordingFiles::loggable(std::string_view page_path) const {
  auto folder = root();
  auto path = page_file_path(page_path);
  if (!folder || !path) return redacted(page_path);
  auto unresolved = ensure_data_dir_().lexically_normal();
  if (is_below(*path, *folder) || is_below(*path, unresolved)) return std::string(page_path);
  return redacted(page_path);
}

}  // namespace tavio::app
