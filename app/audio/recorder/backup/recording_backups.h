#pragma once
// Backups of a recording: one MP3 that mixes the whole microphone working file with the whole
// system-audio working file, in "audio"/<session id> under the data folder.
//
// Second generation: the plan is made under the recorder lock (prepare), FFmpeg runs outside it
// under the process-wide FFmpeg limit and a deadline; an FFmpeg still running at the deadline is
// killed before its permit goes back. First generation: everything under the caller's lock,
// without a deadline.
//
// The speaker track is delayed by its lag behind the microphone's, so the two line up.
// Names are "recording-<local %Y%m%d-%H%M%S>.mp3"; a name already on disk or held by a backup
// still under way gets "-2", "-3"… before ".mp3", so two backups never write one file.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/audio/mixing/chunk_extraction.h"
#include "app/audio/mixing/mixing_jobs.h"

namespace tavio::app {
class AudioRecorder;
}

namespace tavio::app::audio {

// A second-generation plan whose output name stays reserved until the backup has ended.
struct ReservedBackup {
  BackupPlan plan;
  std::shared_ptr<void> reservation;
  // The lag of the speaker track behind the microphone's; negative when the microphone's track
  // must start that much later.
  std::chrono::milliseconds speaker_delay{0};
};

class RecordingBackups {
 public:
  // The FFmpeg run of a second-generation backup; tests replace it.
  using Job = std::function<boost::asio::awaitable<std::expected<void, std::string>>(
      const FfmpegRunner&, BackupJob)>;

  RecordingBackups(std::shared_ptr<const FfmpegMixing> mixing,
                   std::function<std::filesystem::path()> data_folder,
                   Job job = execute_backup_extraction_v2_ffmpeg);

  // Under the recorder lock: the session's folder (made when missing) and a free name.
  std::expected<ReservedBackup, std::string> prepare(const AudioRecorder& recorder) const;
  // Outside the lock: the output path, or why there is no backup.
  boost::asio::awaitable<std::expected<std::string, std::string>> execute_backup_extraction_v2(
      ReservedBackup backup) const;
  // First generation, under the caller's lock.
  boost::asio::awaitable<std::expected<std::string, std::string>> get_backup_file(
      const AudioRecorder& recorder) const;

 private:
  struct Names;
  std::expected<ReservedBackup, std::string> plan(const AudioRecorder& recorder) const;

  std::shared_ptr<const FfmpegMixing> mixing_;
  std::function<std::filesystem::path()> data_folder_;
  Job job_;
  std::shared_ptr<Names> names_;
};

}  // namespace tavio::app::audio
