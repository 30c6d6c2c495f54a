#include "base/private_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace tavio {
namespace {

constexpr mode_t kUnset = static_cast<mode_t>(-1);

// Written once at start-up, before any thread that creates files exists.
std::atomic<mode_t> session_mask{kUnset};

}  // namespace

void keep_own_files_private() {
  const mode_t previous = ::umask(077);
  mode_t expected = kUnset;
  session_mask.compare_exchange_strong(expected, previous);
}

mode_t session_umask() {
  const mode_t m = session_mask.load();
  if (m != kUnset) return m;
  // Not made private: the current mask is the session's (reading it means setting it).
  const mode_t current = ::umask(022);
  ::umask(current);
  return current;
}

mode_t session_file_mode() { return 0666 & ~session_umask(); }
mode_t session_folder_mode() { return 0777 & ~session_umask(); }

bool is_shared_folder(const std::filesystem::path& folder) {
  struct stat st {};
  const std::filesystem::path probe = folder.empty() ? std::filesystem::path(".") : folder;
  if (::stat(probe.c_str(), &st) != 0) return false;
  // A sticky folder open to all is a temporary folder (/tmp), where nothing is exchanged.
  if ((st.st_mode & S_ISVTX) != 0) return false;
  return (st.st_mode & 077) != 0;
}

mode_t new_file_mode(const std::filesystem::path& folder) {
  return is_shared_folder(folder) ? session_file_mode() : 0600;
}

std::error_code make_private_folder(const std::filesystem::path& folder) {
  // Each missing folder on the way is made 0700 too, the umask notwithstanding.
  std::vector<std::filesystem::path> missing;
  struct stat st {};
  for (auto at = folder; !at.empty() && ::lstat(at.c_str(), &st) != 0; at = at.parent_path()) {
    if (errno != ENOENT) return {errno, std::generic_category()};
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
    ::chmod(it->c_str(), 0700);
  }
  if (::lstat(folder.c_str(), &st) != 0) return {errno, std::generic_category()};
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return {};
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), st.st_mode & 0700) != 0)
    return {errno, std::generic_category()};
  return {};
}

}  // namespace tavio
