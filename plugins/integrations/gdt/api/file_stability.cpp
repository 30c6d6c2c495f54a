/*
 * Polls a file's size and modification time until they have stayed equal for kStabilityQuietTime,
 * or gives up once kStabilityLimit has passed. Each poll takes a snapshot through off_thread and
 * compares it with the last one; a difference restarts the quiet period but not the overall limit.
 * An error from a snapshot ends the wait at once.
 */
#include "plugins/integrations/gdt/api/file_stability.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/duration_text.h"
#include "plugins/integrations/gdt/breadcrumbs.h"
#include "plugins/integrations/gdt/encoding/file_names.h"
#include "plugins/integrations/gdt/io/off_thread.h"
#include "runtime/time.h"

namespace tavio::gdt {
namespace {

constexpr std::string_view kFileStabilityTarget = "gdt::parser";

struct Snapshot {
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point modified;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

boost::asio::awaitable<std::expected<Snapshot, GdtError>> snapshot(FileSystem& fs,
                                                                   const std::filesystem::path& path) {
  // The callable holds its own copy of path but only a reference to fs, so fs has to outlive the
  // call.
  auto call = [&fs, path] { return fs.metadata(path); };
  auto meta = co_await off_thread(std::move(call));
  if (!meta) co_return std::unexpected(GdtError::FileError{std::move(meta.error())});
  co_return Snapshot{meta->size, meta->modified};
}

}  // namespace

boost::asio::awaitable<std::expected<void, GdtError>> wait_for_stable_file(
    FileSystem& fs, const std::filesystem::path& path) {
  TAVIO_DEBUG(kFileStabilityTarget, "Waiting for file stability, path={}", path.string());
  const runtime::TimePoint start = runtime::now();
  // A practice system may rewrite a file in place without moving its modification time within
  // the clock's resolution, so the size counts too.
  auto first = co_await snapshot(fs, path);
  if (!first) co_return std::unexpected(std::move(first.error()));
  Snapshot last = *first;
  runtime::TimePoint quiet_since = start;

  while (true) {
    const runtime::TimePoint now = runtime::now();
    // The limit is checked before the next snapshot, with > rather than >=. If the polls
    // themselves cost no time, the one at 1000 ms still runs and the one at 1050 ms times out, so
    // a last change seen at 950 ms is too late.
    if (now - start > kStabilityLimit) {
      const std::string elapsed = format_duration(now - start);
      const std::string redacted = redact_path(path);
      TAVIO_WARN(kFileStabilityTarget, "File stability timeout, elapsed={}, path={}", elapsed, redacted);
      add_breadcrumb("gdt.parser", log::Level::warn,
                     fmt::format("File stability timeout after {}: {} — PVS may still be writing",
                                 elapsed, redacted));
      co_return std::unexpected(GdtError::FileError{IoError::custom(
          IoErrorKind::timed_out,
          fmt::format("Timeout waiting for file to become stable: {} (file may still be written "
                      "by PVS)",
                      path.string()))});
    }
    auto current = co_await snapshot(fs, path);
    if (!current) co_return std::unexpected(std::move(current.error()));
    if (*current == last) {
      // A file that never changes passes on the third round: 0, 50, then 100 ms.
      if (runtime::now() - quiet_since >= kStabilityQuietTime) break;
    } else {
      TAVIO_DEBUG(kFileStabilityTarget, "File modified during stability check, path={}", path.string());
      last = *current;
      quiet_since = runtime::now();
    }
    co_await runtime::sleep(kStabilityPollInterval);
  }
  TAVIO_DEBUG(kFileStabilityTarget, "File is stable, path={}", path.string());
  co_return std::expected<void, GdtError>{};
}

}  // namespace tavio::gdt
