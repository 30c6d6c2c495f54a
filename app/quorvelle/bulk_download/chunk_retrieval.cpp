/*
 * Turns one session on the recorder into a folder of plain audio files plus a list that describes
 * them. The listing is sorted and cleared of names that would share a local file, then a fresh
 * folder is made on the blocking pool, and the chunks are handled one after another in name order.
 * For each attempt the bytes are downloaded anew, go through check_and_decrypt and are written by
 * write_file. The key found on one chunk is carried to the next in session_key, so the order of
 * the chunks matters. A failed or cancelled run returns an outcome instead of the chunks.
 */
#include "app/quorvelle/bulk_download/chunk_retrieval.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <unordered_map>

#include "app/quorvelle/audio_header.h"
#include "app/quorvelle/bulk_download/chunk_attempt_failure.h"
#include "app/quorvelle/filename.h"
#include "app/quorvelle/storage/store_paths.h"
#include "base/log.h"
#include "base/redacted_file_name.h"
#include "plugins/quorvelle/protocol/chunk_check.h"
#include "plugins/quorvelle/protocol/chunked.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kChunkRetrievalTarget = "app::quorvelle::bulk_download::chunked";
// The failure text when nothing more exact is known: no candidate key gave audio and none reported
// an error, or a plain first chunk does not begin like audio.
constexpr std::string_view kDecryptFailed = "QUORVELLE_CHUNK_DECRYPT_FAILED";

namespace protocol = tavio::quorvelle::protocol;

// Runs file-system work on the blocking pool; the error it met, if any.
template <typename F>
boost::asio::awaitable<std::error_code> on_blocking_pool(F work) {
  // The pending join is named before it is awaited: g++ 12 destroys a callable temporary of a
  // co_await expression twice.
  auto pending = runtime::Runtime::current()->spawn_blocking(std::move(work));
  // An empty result means the job gave no answer. It is reported as a cancelled operation, so
  // callers handle a lost job like a file-system error and never take it for success.
  auto joined = co_await std::move(pending);
  if (!joined) co_return std::make_error_code(std::errc::operation_canceled);
  co_return *joined;
}

std::string io_text(const std::error_code& ec) { return "io: " + ec.message(); }

// The keys to try, in order: the recording key, then the fall-back key. Equal keys are listed
// once, since a second try would repeat the same decryption. With neither key set the list is
// empty and an encrypted chunk fails with kDecryptFailed.
std::vector<RecordingKey> key_candidates(const ChunkedPathContext& context) {
  std::vector<RecordingKey> out;
  if (context.recording_key) out.push_back(*context.recording_key);
  if (context.fallback_key && (out.empty() || out.front() != *context.fallback_key)) {
    out.push_back(*context.fallback_key);
  }
  return out;
}

// Looks at no more than the first kAudioProbeBytes bytes. The smaller of the two sizes keeps the
// span inside a chunk that is shorter than the probe, down to an empty one.
bool begins_like_audio(const std::vector<std::uint8_t>& bytes) {
  const std::size_t probe = std::min(bytes.size(), kAudioProbeBytes);
  return has_audio_header(std::span<const std::uint8_t>(bytes.data(), probe));
}

// One attempt's end: the plain bytes, or the failure text and whether another attempt could help.
struct AttemptFailure {
  std::string text;
  // True ends the attempts at once, whatever number of them is left. The default lets the caller
  // download the chunk again, which can help after a damaged transfer.
  bool final = false;
};

// The CRC (when the payload has one), then the decryption under the session's key. Without a
// key yet (the first chunk) every candidate is tried and the first whose output is audio becomes
// the session's key; a plain first chunk must be audio as well. The payload's bytes become the
// plain bytes where they can: a copy of each chunk costs as much as its decryption.
std::expected<std::vector<std::uint8_t>, AttemptFailure> check_and_decrypt(
    const ChunkedPathContext& context, const ChunkEntry& entry, ChunkPayload& payload,
    std::optional<RecordingKey>& session_key, bool first_chunk) {
  // The name in the listing decides whether the chunk is treated as encrypted; the bytes are not
  // consulted for it.
  const bool encrypted = protocol::has_mp3_enc_suffix(entry);
  protocol::ChunkRecord record{
      .idx = entry.file, .data = payload.bytes, .crc_text = std::nullopt, .encrypted = encrypted};
  if (payload.crc) {
    record.crc_text = *payload.crc;
    if (auto checked = protocol::parse_crc_hex(record); !checked) {
      return std::unexpected(AttemptFailure{std::string(checked.error().code())});
    }
    // With the text removed, decrypt_chunk below gets a record without a CRC for each candidate
    // and has none to compare again.
    record.crc_text = std::nullopt;  // checked once is enough
  }
  if (!encrypted) {
    // Only the first chunk is tested for a header here. Later plain chunks are taken as they come,
    // with the CRC as their one check when there is one.
    if (first_chunk && !begins_like_audio(payload.bytes)) {
      return std::unexpected(AttemptFailure{std::string(kDecryptFailed), true});
    }
    return std::move(payload.bytes);
  }
  // The key has already proved itself on an earlier chunk, so the output is not probed for audio
  // again. A failure here is not final: in-place work may have changed the payload, but the next
  // attempt brings new bytes.
  if (session_key) {
    auto done = protocol::decrypt_chunk_in_place(*session_key, entry.file, payload.bytes);
    if (!done) return std::unexpected(AttemptFailure{std::string(done.error().code())});
    return std::move(payload.bytes);
  }
  // Keeps the error of the latest candidate that could not decrypt. A candidate that decrypts to
  // something other than audio leaves it alone: if the first key reports an error and the second
  // gives no audio, the first key's error is returned.
  std::optional<std::string> last_error;
  for (const auto& candidate : key_candidates(context)) {
    auto plain = protocol::decrypt_chunk(candidate, record);
    if (!plain) {
      last_error = std::string(plain.error().code());
      continue;
    }
    if (begins_like_audio(*plain)) {
      // Set only after the audio test, so a wrong key never reaches later chunks. If the first
      // chunk was plain, this choice is made at the first encrypted chunk instead.
      session_key = candidate;
      return std::move(*plain);
    }
  }
  // A key that gives no audio gives none on a second try of the same bytes either.
  return std::unexpected(AttemptFailure{last_error.value_or(std::string(kDecryptFailed)), true});
}

std::error_code write_file(const std::filesystem::path& path,
                           const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::make_error_code(std::errc::io_error);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what the stream still buffers, so the state is tested after it. A disk that
  // fills up during the flush would otherwise look like a complete file.
  out.close();
  if (!out) return std::make_error_code(std::errc::io_error);
  return {};
}

// The byte fields carry chunk counts here, not bytes: for the second of five chunks done they hold
// 2 and 5. The session's index is 1-based, so index 3 means two completed files; index 0 is caught
// because the unsigned subtraction would wrap.
void emit_progress(const ChunkedPathContext& context, std::uint32_t index, std::uint32_t total,
                   const std::string& name, std::uint64_t done, std::uint64_t chunks) {
  BulkDownloadProgressPayload payload;
  payload.completed_files = index == 0 ? 0 : index - 1;
  payload.total_files = total;
  payload.current_file_name = name;
  payload.bytes_transferred = done;
  payload.bytes_total = chunks;
  payload.transfer_method = context.transfer_method;
  emit_event(context.events, kProgressEvent, to_json(payload));
}

// Falls back to the default length when the file cannot be measured or gives zero, a negative
// number, infinity or NaN, so the caller gets a finite, positive measurement or the default.
float last_chunk_duration(const std::filesystem::path& path) {
  const auto measured = recording_duration_secs(path);
  if (measured && std::isfinite(*measured) && *measured > 0.0) {
    return static_cast<float>(*measured);
  }
  return kDefaultChunkDurationSecs;
}

}  // namespace

// Removes the ending as often as it occurs: "000001.mp3.enc.enc" also becomes "000001.mp3".
// Distinct listed names can therefore meet on one local name, which resolve_chunk_listing has to
// settle.
std::string local_chunk_name(std::string_view file_name) {
  while (file_name.ends_with(".enc")) file_name.remove_suffix(4);
  return std::string(file_name);
}

std::expected<std::vector<ChunkEntry>, std::string> resolve_chunk_listing(
    std::vector<ChunkEntry> entries) {
  std::vector<ChunkEntry> kept;
  kept.reserve(entries.size());
  std::unordered_map<std::string, std::size_t> by_local_name;
  for (auto& entry : entries) {
    // The map holds the position in `kept` that this entry will take if its local name is new. For
    // a name already seen, try_emplace changes nothing and returns the earlier position.
    auto [slot, fresh] = by_local_name.try_emplace(local_chunk_name(entry.file), kept.size());
    if (fresh) {
      kept.push_back(std::move(entry));
      continue;
    }
    ChunkEntry& same = kept[slot->second];
    if (same.file == entry.file) continue;  // listed twice
    const bool kept_encrypted = protocol::has_mp3_enc_suffix(same);
    const bool this_encrypted = protocol::has_mp3_enc_suffix(entry);
    if (kept_encrypted == this_encrypted) {
      return std::unexpected(
          fmt::format("chunk listing names {} and {} for one file", same.file, entry.file));
    }
    TAVIO_INFO(kChunkRetrievalTarget,
               "[bulk_download/chunked] {}/{}: chunk listed as {} and {}; taking the encrypted one",
               entry.date, entry.sess, redacted_file_name(same.file),
               redacted_file_name(entry.file));
    // Replaced in its old position, so the order of the sorted listing and the positions in the
    // map stay valid.
    if (this_encrypted) same = std::move(entry);
  }
  return kept;
}

boost::asio::awaitable<RetrievalResult> retrieve_session_chunks(const ChunkedPathContext& context,
                                                                std::string date,
                                                                std::string sess_id,
                                                                std::uint32_t index,
                                                                std::uint32_t total) {
  const std::string device_filename = chunked_session_filename(sess_id);
  auto listed = co_await context.source.list_chunks(date, sess_id);
  if (!listed) co_return ChunkedSessionOutcome::failed(listed.error());
  auto entries = std::move(*listed);
  if (entries.empty()) {
    TAVIO_WARN(kChunkRetrievalTarget,
               "[bulk_download/chunked] {}/{}: 0 chunks reported — leaving on device for next "
               "sweep (no D_SESS issued)",
               date, sess_id);
    co_return ChunkedSessionOutcome::skipped("zero_chunks_reported");
  }
  // Names are compared as text, which matches the number order only while the numbers have equal
  // width: "000010.mp3" follows "000002.mp3", but "10.mp3" would come before "2.mp3". The first
  // position decides the audio check and the last one is measured, so this must precede the loop.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ChunkEntry& a, const ChunkEntry& b) { return a.file < b.file; });
  // Two listed chunks on one local file would lose one and send the other twice.
  auto resolved = resolve_chunk_listing(std::move(entries));
  if (!resolved) {
    TAVIO_WARN(kChunkRetrievalTarget,
               "[bulk_download/chunked] {}/{}: {} \u2014 leaving the session on the device", date,
               sess_id, resolved.error());
    co_return ChunkedSessionOutcome::failed(resolved.error());
  }
  entries = std::move(*resolved);
  std::uint64_t listed_total = 0;
  for (const auto& entry : entries) {
    listed_total = saturating_sum(listed_total, entry.size);
  }
  TAVIO_INFO(kChunkRetrievalTarget, "[bulk_download/chunked] {}/{}: {} chunks, {} bytes total",
             date, sess_id, entries.size(), listed_total);
  const std::uint64_t chunk_count = entries.size();
  emit_progress(context, index, total, device_filename, 0, chunk_count);

  auto temp_root =
      storage::temp_file_path(context.app_data_dir, context.user_id, context.device_serial);
  if (!temp_root) co_return ChunkedSessionOutcome::failed("io: " + temp_root.error());
  const auto work_path = *temp_root / device_filename;
  const auto chunks_dir = work_path / "chunks";
  const auto parent = work_path.parent_path();
  // One job for the folder: each trip to the blocking pool costs two thread wake-ups.
  auto prepare_folder = [parent, chunks_dir] {
    std::error_code e;
    std::filesystem::create_directories(parent, e);
    if (e) return e;
    // A folder left by an earlier attempt at this session must not lend it stale chunks.
    std::filesystem::remove_all(chunks_dir, e);
    if (e && e != std::errc::no_such_file_or_directory) return e;
    // A folder that was not there may have left its error in `e`; it must not pass for the result
    // of the next step.
    e.clear();
    std::filesystem::create_directories(chunks_dir, e);
    return e;
  };
  const std::error_code ec = co_await on_blocking_pool(std::move(prepare_folder));
  if (ec) co_return ChunkedSessionOutcome::failed(io_text(ec));
  // The guard is armed once the folder exists. Each early return below destroys it and takes the
  // partly filled folder along.
  RetrievedChunks retrieved{{}, 0, chunks_dir, TempFileGuard(chunks_dir)};

  std::optional<RecordingKey> session_key;
  for (std::size_t position = 0; position < entries.size(); ++position) {
    const auto& entry = entries[position];
    if (context.cancel.is_cancelled()) co_return ChunkedSessionOutcome::skipped("cancelled");
    const auto chunk_path = chunks_dir / local_chunk_name(entry.file);
    std::uint64_t written = 0;
    for (std::uint32_t attempt = 1;; ++attempt) {
      // Asked again before each attempt, so a cancel during the retry pause stops the session
      // before another download starts.
      if (context.cancel.is_cancelled()) co_return ChunkedSessionOutcome::skipped("cancelled");
      std::optional<AttemptFailure> failure;
      auto payload = co_await context.source.download_chunk(date, sess_id, entry.file);
      if (!payload) {
        failure = AttemptFailure{payload.error()};
      } else {
        auto plain = check_and_decrypt(context, entry, *payload, session_key, position == 0);
        if (!plain) {
          failure = std::move(plain.error());
        } else {
          // The size is read before the move on the next line empties the vector.
          written = plain->size();
          // Shared ownership lets the job keep the bytes alive by itself, and moving or copying
          // the job does not copy the chunk.
          auto shared = std::make_shared<std::vector<std::uint8_t>>(std::move(*plain));
          auto write = [chunk_path, shared] { return write_file(chunk_path, *shared); };
          const std::error_code written_ec = co_await on_blocking_pool(std::move(write));
          if (written_ec) failure = AttemptFailure{io_text(written_ec)};
        }
      }
      if (!failure) break;
      if (failure->final || attempt == kMaxChunkAttempts) {
        co_return ChunkedSessionOutcome::failed(failure->text);
      }
      // Reports success whatever happens: there may be no file after a failed download, and the
      // next write truncates a leftover anyway.
      auto remove_partial = [chunk_path] {
        std::error_code e;
        std::filesystem::remove(chunk_path, e);
        return std::error_code{};
      };
      co_await on_blocking_pool(std::move(remove_partial));
      const ChunkAttemptFailure attempt_failure{ChunkAttemptFailure::Kind::failed, failure->text};
      TAVIO_WARN(kChunkRetrievalTarget,
                 "[bulk_download/chunked] chunk {}/{}/{} failed on attempt {}/{}: {}; retrying",
                 entry.date, entry.sess, redacted_file_name(entry.file), attempt, kMaxChunkAttempts,
                 attempt_failure.debug());
      // The pause doubles with each failed attempt: the base delay after the first, twice that
      // after the second. The last attempt returns above without a pause.
      const std::chrono::milliseconds pause(kChunkRetryBaseDelayMs << (attempt - 1));
      co_await runtime::sleep(pause);
    }
    ChunkFile file;
    file.path = chunk_path;
    const auto parsed = protocol::chunk_index_from_filename(entry);
    // A name without a readable number takes the chunk's zero-based position in the sorted
    // listing.
    file.index = parsed ? *parsed : position;
    file.duration = kDefaultChunkDurationSecs;
    // Only the last chunk is measured, as it may be shorter than the rest; the others keep the
    // default length. If the job gives no answer, the last one keeps it too.
    if (position + 1 == entries.size()) {
      auto measure = [chunk_path] { return last_chunk_duration(chunk_path); };
      auto pending = runtime::Runtime::current()->spawn_blocking(std::move(measure));
      auto measured = co_await std::move(pending);
      if (measured) file.duration = *measured;
    }
    retrieved.chunks.push_back(std::move(file));
    retrieved.total_bytes = saturating_sum(retrieved.total_bytes, written);
    emit_progress(context, index, total, device_filename, position + 1, chunk_count);
  }
  co_return std::move(retrieved);
}

}  // namespace tavio::app::quorvelle
