#pragma once
// A fresh directory under the system's temporary folder, removed with everything in it when
// the object goes away.

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace tavio::testing {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tavio-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

  // Writes `content` to the relative path (parent folders created) and returns its full path.
  std::filesystem::path write_file(std::string_view relative, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

// The whole content of a file, or an empty string when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The regular files below `root`, as paths relative to it (none when it does not exist).
std::set<std::string> files_below(const std::filesystem::path& root);

}  // namespace tavio::testing
