#pragma once
// A private home, data, configuration, cache and runtime folder for a benchmark that starts the
// real program, so it touches nothing of the user's; crash reports go to a closed loopback port.
// Removed again when the benchmark ends.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tavio::bench {

class PrivateHome {
 public:
  explicit PrivateHome(const std::string& prefix) {
    root_ = std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "run");
    ::chmod((root_ / "run").c_str(), 0700);
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    ::setenv("TAVIO_CRASH_DSN", "http://0123456789abcdef@127.0.0.1:9/1", 1);
  }
  ~PrivateHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace tavio::bench
