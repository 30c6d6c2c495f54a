#pragma once
// Fetches every chunk of one chunked session into its own folder as plain MP3 files: listed,
// sorted by name, each fetched with up to three attempts, checked against its CRC, decrypted and
// written. The session's key is decided on its first chunk: the first candidate (the recording
// key, then the fall-back key) whose output is audio serves every chunk; when none does, the
// session is left alone on the recorder. The folder is removed again unless the caller takes it.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "app/quorvelle/bulk_download/chunked_path.h"
#include "app/quorvelle/bulk_download/temp_file_guard.h"

namespace tavio::app::quorvelle {

struct RetrievedChunks {
  std::vector<ChunkFile> chunks;  // in chunk order
  std::uint64_t total_bytes = 0;  // plain bytes written
  std::filesystem::path chunks_dir;
  TempFileGuard guard;  // armed on `chunks_dir`
};

using RetrievalResult = std::variant<ChunkedSessionOutcome, RetrievedChunks>;

// `index` (1-based) and `total` place the session among the pass's sessions in progress events.
boost::asio::awaitable<RetrievalResult> retrieve_session_chunks(const ChunkedPathContext& context,
                                                                std::string date,
                                                                std::string sess_id,
                                                                std::uint32_t index,
                                                                std::uint32_t total);

// "000001.mp3.enc" -> "000001.mp3": the local name of a chunk.
std::string local_chunk_name(std::string_view file_name);

// The listing with one chunk per local file (and so per chunk number): a chunk listed twice is
// taken once, and one listed both plain and encrypted ("000001.mp3", "000001.mp3.enc") is taken
// encrypted, the form the recorder writes. Any other pair of names on one local file is an
// error text: the session is then left on the recorder.
std::expected<std::vector<ChunkEntry>, std::string> resolve_chunk_listing(
    std::vector<ChunkEntry> entries);

}  // namespace tavio::app::quorvelle
