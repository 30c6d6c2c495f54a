#pragma once
// "get_current_recording" on the second-generation road: plan the next chunk from the
// recorder (under its lock), tell the pages about missing sources, make the chunk, and only
// then move the recorder's cursor. One chunk is made at a time per recorder, so two requests
// never hand out the same audio; the recorder lock is held only to read and to move the cursor.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/audio/mixing/chunk_extraction.h"
#include "app/audio/mixing/chunk_plan.h"
#include "runtime/async_mutex.h"

namespace tavio::app::audio {

// What chunks need of the recorder. Each call takes the recorder lock for its own step.
class ChunkRecorder {
 public:
  virtual ~ChunkRecorder() = default;
  virtual boost::asio::awaitable<ChunkSources> chunk_sources() = 0;
  // Moves the cursor to `next` unless another session has started since `generation`.
  virtual boost::asio::awaitable<void> advance_chunk_cursor(std::uint64_t generation,
                                                            ChunkCursor next) = 0;
};

class CurrentRecordingChunks {
 public:
  using EmitError = std::function<void(const std::string& message)>;

  CurrentRecordingChunks(std::shared_ptr<const FfmpegMixing> mixing,
                         std::function<std::filesystem::path()> data_folder);

  // The chunk MP3's path, or the failure's text. `emit_error` sends an "ERROR" event without
  // a code for each missing working file.
  boost::asio::awaitable<std::expected<std::string, std::string>> next_chunk(
      ChunkRecorder& recorder, EmitError emit_error);

 private:
  std::shared_ptr<const FfmpegMixing> mixing_;
  std::function<std::filesystem::path()> data_folder_;
  std::shared_ptr<runtime::AsyncMutex<>> lane_ = std::make_shared<runtime::AsyncMutex<>>();
};

}  // namespace tavio::app::audio
