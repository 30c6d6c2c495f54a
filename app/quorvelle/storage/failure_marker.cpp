#include "app/quorvelle/storage/failure_marker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "base/log.h"
#include "base/unique_fd.h"

namespace tavio::app::quorvelle::storage::failure_marker {
namespace fs = std::filesystem;
namespace {

constexpr const char* kFailureMarkerTarget = "quorvelle::storage";

void warn(const char* message, const std::string& error, const fs::path& path) {
  TAVIO_LOG_FIELDS(log::Level::warn, kFailureMarkerTarget,
                   ({{"error", error}, {"path", path.string()}}), "{}", message);
}

fs::path tmp_path(const fs::path& marker_path) {
  fs::path tmp = marker_path;
  tmp.replace_extension("json.tmp");
  return tmp;
}

// The whole file, or the errno of the failing call.
std::expected<std::string, int> read_all(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(errno);
  std::string text;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<MigrationOutcome> read(const fs::path& marker_path) {
  auto text = read_all(marker_path);
  if (!text) {
    if (text.error() != ENOENT)
      warn("[storage] could not read migration_failure marker; ignoring",
           std::strerror(text.error()), marker_path);
    return std::nullopt;
  }
  auto outcome = MigrationOutcome::from_json_text(*text);
  if (!outcome) {
    warn("[storage] migration_failure marker is malformed; treating as missing", outcome.error(),
         marker_path);
    return std::nullopt;
  }
  return std::move(*outcome);
}

void write(const fs::path& marker_path, const MigrationOutcome& outcome) {
  std::error_code ec;
  fs::create_directories(marker_path.parent_path(), ec);
  if (ec) {
    warn("[storage] could not create marker dir; skipping marker write", ec.message(),
         marker_path.parent_path());
    return;
  }
  std::string text;
  try {
    text = outcome.to_json().dump(2);
  } catch (const nlohmann::json::exception& e) {
    TAVIO_LOG_FIELDS(log::Level::warn, kFailureMarkerTarget, ({{"error", e.what()}}),
                     "[storage] could not serialise marker; skipping");
    return;
  }
  auto tmp = tmp_path(marker_path);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (out) out.close();
    if (!out) {
      warn("[storage] marker tmp write failed", std::strerror(errno), tmp);
      return;
    }
  }
  fs::rename(tmp, marker_path, ec);
  if (ec) {
    warn("[storage] marker rename failed", ec.message(), marker_path);
    fs::remove(tmp, ec);
  }
}

void remove(const fs::path& marker_path) {
  std::error_code ec;
  fs::remove(marker_path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    warn("[storage] could not delete migration_failure marker", ec.message(), marker_path);
}

}  // namespace tavio::app::quorvelle::storage::failure_marker
