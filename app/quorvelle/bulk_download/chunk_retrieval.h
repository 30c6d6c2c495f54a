#pragma once
// Fetches every chunk of one chunked session into its own folder as plain MP3 files: listed,
// sorted by name, each fetched with up to three attempts, checked against its CRC, decrypted and
// written. The session's key is decided on its first chunk: the first candidate (the recording
// key, then the fall-back key) whose output is audio serves every chunk; when none does, the
// session is left alone on the recorder. The folder is removed again unless the caller takes it.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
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

}  // namespace tavio::app::quorvelle
