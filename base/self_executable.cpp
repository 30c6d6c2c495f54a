#include "base/self_executable.h"

#include <unistd.h>

#include <filesystem>

namespace tavio {

std::string self_executable_path() {
  constexpr const char* kSelf = "/proc/self/exe";
  std::error_code ec;
  auto path = std::filesystem::read_symlink(kSelf, ec);
  // A replaced binary reads as "<path> (deleted)"; only a file that is still there is named.
  if (ec || path.empty() || ::access(path.c_str(), X_OK) != 0) return kSelf;
  return path.string();
}

}  // namespace tavio
