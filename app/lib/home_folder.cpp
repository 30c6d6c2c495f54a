/*
 * Reads the user's home folder from the password database and, when HOME is not an absolute path,
 * puts the result into the environment.
 */
#include "app/lib/home_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tavio::app {

std::optional<std::string> password_database_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no fixed limit; 16384 bytes then serve as the buffer.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir) {
    return std::nullopt;
  }
  // Copied, because pw_dir points into the local buffer.
  return std::string(found->pw_dir);
}

std::expected<void, std::string> ensure_home_variable(const HomeLookup& lookup) {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return {};
  // An empty lookup function counts as no entry.
  auto found = lookup ? lookup() : std::nullopt;
  if (!found || found->empty() || found->front() != '/') {
    return std::unexpected(
        "HOME is not set and this user has no home folder in the password database; "
        "set HOME to a folder of this user and start again");
  }
  ::setenv("HOME", found->c_str(), 1);
  return {};
}

}  // namespace tavio::app
