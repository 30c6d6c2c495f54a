#include "app/quorvelle/bulk_download/same_recording.h"

#include <filesystem>

#include "app/quorvelle/bulk_download/download_loop.h"
#include "app/quorvelle/bulk_download/temp_file_guard.h"
#include "app/quorvelle/bulk_download/whole_file_steps.h"
#include "app/quorvelle/file_digest.h"
#include "base/log.h"
#include "runtime/runtime.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kSameRecordingTarget = "app::quorvelle::bulk_download::dedup";

RecorderCopy by_size(std::uint64_t on_recorder, std::int64_t tracked) {
  return on_recorder == static_cast<std::uint64_t>(tracked) ? RecorderCopy::same
                                                            : RecorderCopy::other;
}

}  // namespace

boost::asio::awaitable<RecorderCopy> compare_recorder_copy(
    const BulkRunContext& context, const ActiveTransfer& pass, const DiscoveredFile& file,
    const storage::SyncTrackingRecord& row, std::uint32_t completed, std::uint32_t total) {
  // A row without a size (the online session's live rows) has nothing to compare with: its
  // name is a session's, never reused.
  if (!row.file_size_bytes || *row.file_size_bytes < 0) co_return RecorderCopy::same;
  if (file.entry.size != 0) {
    const auto sized = by_size(file.entry.size, *row.file_size_bytes);
    // Recordings of equal length have equal sizes: only the content tells them apart.
    if (sized == RecorderCopy::other || !row.file_sha256) co_return sized;
  }

  const auto& name = file.entry.filename;
  auto files = recording_files(context, file.directory, name);
  if (!files) co_return RecorderCopy::unknown;
  auto probe = files->temp_path;
  probe += ".probe";
  {
    std::error_code ec;
    std::filesystem::create_directories(probe.parent_path(), ec);
    if (ec) co_return RecorderCopy::unknown;
  }
  TempFileGuard guard(probe);
  if (row.file_sha256) {
    TAVIO_INFO(kSameRecordingTarget,
               "[bulk_download] Fetching {} to compare its content with the tracked copy", name);
  } else {
    TAVIO_INFO(kSameRecordingTarget,
               "[bulk_download] {} lists no size: fetching it to compare with the tracked copy",
               name);
  }
  auto cell = std::make_shared<std::atomic<std::uint64_t>>(0);
  DownloadRequest request{file.directory, name,  probe, std::string(transport_text(pass.kind)), 0,
                          completed,      total, cell};
  if (auto fetched = co_await download_with_watchdog(context, pass, std::move(request)); !fetched) {
    TAVIO_WARN(kSameRecordingTarget, "[bulk_download] Could not fetch {} to compare it: {}", name,
               loggable(fetched.error()));
    co_return RecorderCopy::unknown;
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(probe, ec);
  if (ec) co_return RecorderCopy::unknown;
  const auto sized = by_size(size, *row.file_size_bytes);
  if (sized == RecorderCopy::other || !row.file_sha256) co_return sized;
  auto take_digest = [probe] { return file_sha256(probe); };
  auto digest = co_await runtime::Runtime::current()->spawn_blocking(std::move(take_digest));
  if (!digest || !*digest) co_return RecorderCopy::unknown;
  co_return **digest == *row.file_sha256 ? RecorderCopy::same : RecorderCopy::other;
}

}  // namespace tavio::app::quorvelle
