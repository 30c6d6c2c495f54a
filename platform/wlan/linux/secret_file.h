#pragma once
// A secret handed to another program as a file: written 0600 into a folder of its own (0700,
// made fresh under the user's runtime folder), and removed with its folder when the owner goes,
// whatever became of the run that read it.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavio::platform::wlan {

class SecretFile {
 public:
  // `parent`: where the private folder is made.
  static std::expected<SecretFile, std::string> create(const std::filesystem::path& parent,
                                                       std::string_view contents);

  // $XDG_RUNTIME_DIR when it names a folder (memory-backed, private to the user), else the
  // temporary-files folder.
  static std::filesystem::path default_parent();

  SecretFile(SecretFile&& other) noexcept;
  SecretFile& operator=(SecretFile&& other) noexcept;
  SecretFile(const SecretFile&) = delete;
  SecretFile& operator=(const SecretFile&) = delete;
  ~SecretFile();

  const std::filesystem::path& path() const { return path_; }

 private:
  SecretFile(std::filesystem::path folder, std::filesystem::path path)
      : folder_(std::move(folder)), path_(std::move(path)) {}
  void remove();

  std::filesystem::path folder_;
  std::filesystem::path path_;
};

}  // namespace tavio::platform::wlan
