#pragma once
// The FFmpeg jobs that turn the working WAV files into MP3s: a chunk of the newest audio and a
// backup of the whole recording, for each recorder generation, and the backup's preparation.
// Input 0 is always the microphone, input 1 the computer's sound; every output is an MP3 at
// 128 kbit/s. A job succeeds only when FFmpeg exited with 0 and wrote a non-empty file.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/audio/mixing/ffmpeg_progress.h"
#include "app/audio/mixing/ffmpeg_runner.h"
#include "app/audio/record/capture_config.h"

namespace tavio::app::audio {

// Inputs of the second-generation chunk job.
struct ChunkJob {
  std::string mic_path;
  std::string speaker_path;
  std::string mic_ss;
  std::string speaker_ss;
  std::string output_path;
  std::string duration_text;
  std::string mic_start_text;
  std::string amix_duration = "longest";
  std::shared_ptr<FfmpegChildSlot> ffmpeg_child = std::make_shared<FfmpegChildSlot>();
  std::uint64_t mic_size = 0;
  std::uint64_t speaker_size = 0;
  double duration_secs = 0;
  std::optional<AudioSpec> mic_spec;
  std::optional<AudioSpec> speaker_spec;
  bool is_final = false;
  bool mic_exists = false;
  bool speaker_exists = false;
};

// The job's FFmpeg arguments (after "-loglevel" "level+info"); none when there is nothing to
// encode (not final, no duration). Fails like the job when neither source exists or the filter
// cannot be built.
std::expected<std::optional<std::vector<std::string>>, std::string> chunk_job_args(
    const ChunkJob& job);

// The chunk's path, or why it was not made.
boost::asio::awaitable<std::expected<std::string, std::string>> execute_chunk_extraction_v2_ffmpeg(
    const FfmpegRunner& runner, ChunkJob job);

// Inputs of the first-generation chunk job (whole-second offsets into the working files).
struct ChunkJobV1 {
  std::string mic_path;
  std::string speaker_path;
  std::string output_path;
  std::string mic_ss;
  std::string speaker_ss;
  std::string amix_duration = "first";
  bool mic_exists = false;
  bool speaker_exists = false;
};

// None when neither source exists.
std::optional<std::vector<std::string>> chunk_job_v1_args(const ChunkJobV1& job);

boost::asio::awaitable<std::expected<std::string, std::string>> extract_chunk_v1_ffmpeg(
    const FfmpegRunner& runner, ChunkJobV1 job);

// The fall-back graph of the second-generation backup when neither spec nor header is known.
std::string backup_fallback_filter();

struct BackupJob {
  std::string mic_path;
  std::string speaker_path;
  std::string output_path;
  std::string amix_duration = "longest";
  std::shared_ptr<FfmpegChildSlot> ffmpeg_child = std::make_shared<FfmpegChildSlot>();
  // Where the job notes FFmpeg's output as it comes, for the caller's stall watch.
  std::shared_ptr<FfmpegProgress> progress = std::make_shared<FfmpegProgress>();
  std::optional<AudioSpec> mic_spec;
  std::optional<AudioSpec> speaker_spec;
  // How much later than the microphone the speaker capture began: its track is delayed by as
  // much, so the two line up. The microphone's delay is for the other way round (its track the
  // shorter one though it began first: it lost time the speaker's did not).
  std::chrono::milliseconds speaker_delay{0};
  std::chrono::milliseconds mic_delay{0};
};

// The filter the backup uses: from the specs, else the headers, else the fall-back.
std::string backup_filter(const BackupJob& job);

boost::asio::awaitable<std::expected<void, std::string>> execute_backup_extraction_v2_ffmpeg(
    const FfmpegRunner& runner, BackupJob job);

boost::asio::awaitable<std::expected<void, std::string>> get_backup_file_ffmpeg(
    const FfmpegRunner& runner, std::string mic_path, std::string speaker_path,
    std::string output_path);

struct BackupPlan {
  std::string mic_path;
  std::string speaker_path;
  std::string output_path;
  std::filesystem::path ffmpeg_path;
  std::optional<AudioSpec> mic_spec;
  std::optional<AudioSpec> speaker_spec;
  bool is_stopped = false;
};

// "audio"/session id/"recording-%Y%m%d-%H%M%S.mp3" under `data_folder` (the folder created when
// missing), with the recorder's files and specs. `local_now` is the local date and time.
std::expected<BackupPlan, std::string> backup_output_path(
    const std::filesystem::path& data_folder, const std::string& session_id,
    std::chrono::system_clock::time_point local_now, std::filesystem::path ffmpeg_path,
    std::string mic_path, std::string speaker_path, std::optional<AudioSpec> mic_spec,
    std::optional<AudioSpec> speaker_spec, bool is_stopped);

}  // namespace tavio::app::audio
