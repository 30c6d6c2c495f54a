#pragma once
// Deletes one temporary file or folder (with its contents) when dropped, unless disarmed: per-
// file work arms one around each temporary it makes and disarms it when a session task takes
// the file over. The deletion runs synchronously on the dropping thread.

#include <filesystem>
#include <optional>
#include <utility>

namespace tavio::app::quorvelle {

class TempFileGuard {
 public:
  explicit TempFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  TempFileGuard(TempFileGuard&& other) noexcept : path_(std::exchange(other.path_, std::nullopt)) {}
  TempFileGuard& operator=(TempFileGuard&&) = delete;
  ~TempFileGuard();

  // Takes the path out; the caller owns the file from now on.
  std::optional<std::filesystem::path> disarm() { return std::exchange(path_, std::nullopt); }

 private:
  std::optional<std::filesystem::path> path_;
};

}  // namespace tavio::app::quorvelle
