#pragma once
// "get_current_recording" on the second-generation road: read the recorder (under its lock),
// plan the next chunk, tell the pages about missing sources, make the chunk, and only then move
// the cursor of what was handed out. One chunk is made at a time, so two requests never hand
// out the same audio; the recorder lock is held only while the recorder is read.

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

// What chunks need of the recorder: its state and files, read under the recorder lock.
class ChunkRecorder {
 public:
  virtual ~ChunkRecorder() = default;
  virtual boost::asio::awaitable<ChunkSources> chunk_sources() = 0;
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
  // What was handed out of which recording; its lock lets one chunk be made at a time.
  struct HandedOut {
    std::string recording_uuid;
    ChunkCursor cursor;
  };
  std::shared_ptr<runtime::AsyncMutex<HandedOut>> handed_out_ =
      std::make_shared<runtime::AsyncMutex<HandedOut>>();
};

}  // namespace tavio::app::audio
