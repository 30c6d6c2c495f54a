#pragma once
// Making one planned chunk: the new part of each working file is copied into a segment of its
// own (with up to a second of audio before it, which FFmpeg skips again), then FFmpeg mixes the
// segments under the process-wide FFmpeg limit and a deadline. Segments are removed afterwards;
// the chunk MP3 stays for the UI.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "app/audio/mixing/chunk_plan.h"
#include "app/audio/mixing/ffmpeg_runner.h"
#include "runtime/clock.h"
#include "runtime/semaphore.h"

namespace tavio::app::audio {

// What every FFmpeg mix of the process shares: how FFmpeg is started and the limit of two runs
// at a time (chunks and backups together).
struct FfmpegMixing {
  FfmpegRunner runner;
  std::shared_ptr<runtime::Semaphore> limit = std::make_shared<runtime::Semaphore>(2);
  // A chunk's whole run. A backup's run takes as long as its recording needs, so there this is
  // how long FFmpeg may go without moving (a hung FFmpeg), under an overall bound of this plus
  // `backup_time_per_audio_hour` for each hour of the longer working file.
  runtime::Duration deadline = std::chrono::seconds(60);
  runtime::Duration backup_time_per_audio_hour = std::chrono::minutes(2);
};

// The chunk MP3's path, or the failure's text.
boost::asio::awaitable<std::expected<std::string, std::string>> execute_chunk_extraction_v2(
    const FfmpegMixing& mixing, ChunkPlan plan);

}  // namespace tavio::app::audio
