/*
 * Decides whether a file the recorder lists is the recording that a tracking row already stands
 * for. compare_recorder_copy settles what it can from sizes and earlier verdicts; only then does
 * fetch_recorder_copy download the file under a name of its own. The download is judged by digest
 * in fetched_copy_matches or, for a live row without a digest, by size. Doubt is kept apart from
 * difference: a failed fetch, size read or digest gives unknown, not other.
 */
#include "app/quorvelle/bulk_download/same_recording.h"

#include <filesystem>

#include "app/quorvelle/bulk_download/cache_name.h"
#include "app/quorvelle/bulk_download/download_loop.h"
#include "app/quorvelle/bulk_download/whole_file_steps.h"
#include "app/quorvelle/file_digest.h"
#include "base/log.h"
#include "base/redacted_file_name.h"
#include "runtime/runtime.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kSameRecordingTarget = "app::quorvelle::bulk_download::dedup";

// `tracked` must not be negative, which the callers check first: the cast turns -1 into
// 18446744073709551615, and a row without a usable size would then read as another recording.
RecorderCopy by_size(std::uint64_t on_recorder, std::int64_t tracked) {
  return on_recorder == static_cast<std::uint64_t>(tracked) ? RecorderCopy::same
                                                            : RecorderCopy::other;
}

RecorderComparison verdict_only(RecorderCopy verdict) { return {verdict, std::nullopt}; }

// Both the lookup and the storing of a verdict build their key here, so the two cannot drift
// apart.
ListedFile listed_as(const DiscoveredFile& file) {
  return {file.directory, file.entry.filename, file.entry.size};
}

}  // namespace

boost::asio::awaitable<std::optional<FetchedRecorderCopy>> fetch_recorder_copy(
    const BulkRunContext& context, const ActiveTransfer& pass, const DiscoveredFile& file,
    std::uint32_t completed, std::uint32_t total) {
  const auto& name = file.entry.filename;
  auto files = recording_files(context, file.directory, name);
  if (!files) co_return std::nullopt;
  // Beside the decrypted copy, under a name no recording's own copy can take: a recorder name
  // never holds '&', where "X.probe" is a recording's name like any other.
  const auto probe = files->temp_path.parent_path() / comparison_name(name);
  {
    std::error_code ec;
    std::filesystem::create_directories(probe.parent_path(), ec);
    if (ec) co_return std::nullopt;
  }
  // The guard is made before the download starts, so the early return after a failed download
  // passes through it too. On success it moves to the caller together with the path.
  FetchedRecorderCopy fetched{TempFileGuard(probe), probe};
  auto cell = std::make_shared<std::atomic<std::uint64_t>>(0);
  DownloadRequest request{file.directory, name,  probe, std::string(transport_text(pass.kind)), 0,
                          completed,      total, cell};
  if (auto got = co_await download_with_watchdog(context, pass, std::move(request)); !got) {
    TAVIO_WARN(kSameRecordingTarget, "[bulk_download] Could not fetch {} to compare it: {}",
               redacted_file_name(name), loggable(got.error()));
    co_return std::nullopt;
  }
  co_return std::move(fetched);
}

// The size comes first because it is cheap and can rule a file out without hashing. Equal sizes
// prove nothing here: the digest still has to agree, and a row without one ends as unknown.
boost::asio::awaitable<RecorderCopy> fetched_copy_matches(const std::filesystem::path& fetched,
                                                          const storage::SyncTrackingRecord& row) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(fetched, ec);
  if (ec) co_return RecorderCopy::unknown;
  if (row.file_size_bytes && *row.file_size_bytes >= 0) {
    if (by_size(size, *row.file_size_bytes) == RecorderCopy::other) co_return RecorderCopy::other;
  }
  if (!row.file_sha256) co_return RecorderCopy::unknown;
  auto take_digest = [fetched] { return file_sha256(fetched); };
  // Hashing reads the whole file, so it runs as a blocking job. Runtime::current() is used without
  // a null check: this coroutine must run inside a runtime task.
  auto digest = co_await runtime::Runtime::current()->spawn_blocking(std::move(take_digest));
  if (!digest || !*digest) co_return RecorderCopy::unknown;
  co_return **digest == *row.file_sha256 ? RecorderCopy::same : RecorderCopy::other;
}

// The checks go from cheap to costly. With a row of 4096 bytes and a digest, a listed size of 5000
// gives other with no transfer, while a listed 4096 or 0 leads to the remembered verdicts and,
// failing those, to a download.
boost::asio::awaitable<RecorderComparison> compare_recorder_copy(
    const BulkRunContext& context, const ActiveTransfer& pass, const DiscoveredFile& file,
    const storage::SyncTrackingRecord& row, std::uint32_t completed, std::uint32_t total) {
  // A row without a size (the online session's live rows) has nothing to compare with: its
  // name is a session's, never reused.
  if (!row.file_size_bytes || *row.file_size_bytes < 0) co_return verdict_only(RecorderCopy::same);
  const auto& name = file.entry.filename;
  const bool live = row.source_type == to_text(storage::SourceType::live_recording);
  if (file.entry.size != 0) {
    const auto sized = by_size(file.entry.size, *row.file_size_bytes);
    if (sized == RecorderCopy::other) co_return verdict_only(sized);
    // A live row has a session's name, so without a digest an equal size is enough.
    if (live && !row.file_sha256) co_return verdict_only(sized);
  }
  if (!row.file_sha256 && !live) {
    // Recordings of equal length have equal sizes: a size alone never lets a file be deleted.
    TAVIO_WARN(kSameRecordingTarget,
               "[bulk_download] {} cannot be told from the recording its row tracks (no digest "
               "and no cached copy): it is fetched as a new recording and may be uploaded again",
               redacted_file_name(name));
    co_return verdict_only(RecorderCopy::other);
  }
  if (row.file_sha256) {
    if (auto known =
            context.compared ? context.compared->find(row, listed_as(file)) : std::nullopt) {
      TAVIO_INFO(kSameRecordingTarget,
                 "[bulk_download] {} was compared with the tracked copy before, and listed the "
                 "same since",
                 redacted_file_name(name));
      co_return verdict_only(*known);
    }
    TAVIO_INFO(kSameRecordingTarget,
               "[bulk_download] Fetching {} to compare its content with the tracked copy",
               redacted_file_name(name));
  } else {
    TAVIO_INFO(kSameRecordingTarget,
               "[bulk_download] {} lists no size: fetching it to compare with the tracked copy",
               redacted_file_name(name));
  }
  auto fetched = co_await fetch_recorder_copy(context, pass, file, completed, total);
  // Nothing is remembered on this path, so a later pass can try the fetch again.
  if (!fetched) co_return verdict_only(RecorderCopy::unknown);
  RecorderComparison out;
  if (!row.file_sha256) {
    // A live row: its size decides.
    std::error_code ec;
    const auto size = std::filesystem::file_size(fetched->path, ec);
    out.verdict = ec ? RecorderCopy::unknown : by_size(size, *row.file_size_bytes);
    co_return out;
  }
  out.verdict = co_await fetched_copy_matches(fetched->path, row);
  if (context.compared) context.compared->remember(row, listed_as(file), out.verdict);
  // Only a matching download is handed on to the caller. Otherwise `fetched` ends with this call,
  // and its guard with it.
  if (out.verdict == RecorderCopy::same) out.fetched.emplace(std::move(*fetched));
  co_return out;
}

}  // namespace tavio::app::quorvelle
