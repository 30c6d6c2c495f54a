#include "app/audio/recorder/backup/recording_backups.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "app/audio/mixing/chunk_plan.h"
#include "app/audio/mixing/filter_graph.h"
#include "app/audio/recorder/audio_recorder.h"
#include "app/audio/recorder/recorder_log.h"
#include "base/duration_text.h"
#include "base/log.h"
#include "runtime/time.h"
#include "runtime/wall_clock.h"

namespace tavio::app::audio {

namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;

constexpr std::string_view kTag = "execute_backup_extraction_v2";

std::string since(runtime::TimePoint start) {
  return format_duration(
      std::chrono::duration_cast<std::chrono::nanoseconds>(runtime::now() - start));
}

std::uint64_t size_or_zero(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// The session id names exactly one folder below "audio" (empty: "audio" itself).
bool single_folder_name(const std::string& id) {
  return id != "." && id != ".." &&
         id.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

// How far the speaker track starts after the microphone's. Both captures end together (a stop
// or the moment of reading), and their writers fill every gap with silence, so the difference of
// their lengths is the lag; it also covers a stream whose first audio came late, which the
// start times cannot see. Without both formats: the recorded start gap.
std::chrono::milliseconds speaker_lag(const BackupPlan& plan,
                                      std::optional<runtime::Duration> start_gap) {
  if (plan.mic_spec && plan.speaker_spec && plan.mic_spec->sample_rate > 0 &&
      plan.speaker_spec->sample_rate > 0) {
    const double mic = static_cast<double>(wav_frames_written(plan.mic_path, *plan.mic_spec)) /
                       plan.mic_spec->sample_rate;
    const double speaker =
        static_cast<double>(wav_frames_written(plan.speaker_path, *plan.speaker_spec)) /
        plan.speaker_spec->sample_rate;
    if (mic > 0 && speaker > 0) {
      return std::chrono::milliseconds(std::lround(std::max(0.0, mic - speaker) * 1000));
    }
  }
  return std::chrono::round<std::chrono::milliseconds>(
      start_gap.value_or(runtime::Duration::zero()));
}

}  // namespace

// Output names of backups still under way.
struct RecordingBackups::Names {
  std::mutex mutex;
  std::set<std::string> held;

  // `wanted`, or the first "-N" variant of it that is neither on disk nor held.
  std::shared_ptr<void> reserve(std::string& path, const std::shared_ptr<Names>& self) {
    std::lock_guard lock(mutex);
    const fs::path wanted(path);
    std::string candidate = path;
    for (int n = 2; taken(candidate); ++n) {
      candidate = (wanted.parent_path() /
                   (wanted.stem().string() + "-" + std::to_string(n) + wanted.extension().string()))
                      .string();
    }
    held.insert(candidate);
    path = candidate;
    return std::shared_ptr<void>(nullptr, [self, candidate](void*) {
      std::lock_guard lock(self->mutex);
      self->held.erase(candidate);
    });
  }

 private:
  bool taken(const std::string& path) const {
    std::error_code ec;
    return held.contains(path) || fs::exists(fs::symlink_status(path, ec));
  }
};

RecordingBackups::RecordingBackups(std::shared_ptr<const FfmpegMixing> mixing,
                                   std::function<fs::path()> data_folder, Job job)
    : mixing_(std::move(mixing)),
      data_folder_(std::move(data_folder)),
      job_(std::move(job)),
      names_(std::make_shared<Names>()) {}

std::expected<ReservedBackup, std::string> RecordingBackups::plan(
    const AudioRecorder& recorder) const {
  const std::string& session = recorder.session_id();
  if (!single_folder_name(session)) {
    return std::unexpected("Session id cannot name a backup folder: " + session);
  }
  // The name's formatting (fmt 9) turns the wall-clock reading into local time itself.
  auto plan =
      backup_output_path(data_folder_(), session, runtime::wall_now(), mixing_->runner.program(),
                         recorder.mic_path(), recorder.speaker_path(), recorder.mic_spec(),
                         recorder.speaker_spec(), recorder.state() == RecorderStatus::stopped);
  if (!plan) return std::unexpected(std::move(plan.error()));
  auto reservation = names_->reserve(plan->output_path, names_);
  const auto delay = speaker_lag(*plan, recorder.speaker_start_gap());
  return ReservedBackup{std::move(*plan), std::move(reservation), delay};
}

std::expected<ReservedBackup, std::string> RecordingBackups::prepare(
    const AudioRecorder& recorder) const {
  return plan(recorder);
}

awaitable<std::expected<std::string, std::string>> RecordingBackups::execute_backup_extraction_v2(
    ReservedBackup backup) const {
  auto mixing = mixing_;
  auto job_fn = job_;
  const BackupPlan& plan = backup.plan;
  const auto extraction_start = runtime::now();
  if (!plan.is_stopped) {
    TAVIO_WARN(
        kRecorderLog,
        "[{}] Called while recording is NOT stopped — WAV writer may still be active, FFmpeg "
        "may read incomplete data.",
        kTag);
  }
  TAVIO_INFO(kRecorderLog, "[Timing] {} - reading WAV directly (no temp copy) - mic: {}, spk: {}",
             kTag, format_byte_size(size_or_zero(plan.mic_path)),
             format_byte_size(size_or_zero(plan.speaker_path)));

  auto permit = co_await mixing->limit->acquire();
  if (!permit) co_return std::unexpected("[" + std::string(kTag) + "] FFmpeg semaphore closed");

  const auto job_start = runtime::now();
  BackupJob job;
  job.mic_path = plan.mic_path;
  job.speaker_path = plan.speaker_path;
  job.output_path = plan.output_path;
  job.amix_duration = "longest";
  job.mic_spec = plan.mic_spec;
  job.speaker_spec = plan.speaker_spec;
  job.speaker_delay = backup.speaker_delay;
  auto child = job.ffmpeg_child;
  std::optional<std::expected<std::expected<void, std::string>, runtime::Elapsed>> waited;
  std::string abnormal;
  try {
    auto run = job_fn(mixing->runner, std::move(job));
    waited = co_await runtime::timeout(mixing->deadline, std::move(run));
  } catch (const std::exception& e) {
    abnormal = e.what();
  }
  // The job has ended or been abandoned at one of its waits; an FFmpeg it left running goes
  // before the permit does, so no more than two FFmpeg runs are ever alive.
  if (waited && !*waited) kill_ffmpeg_process(*child, kTag);
  TAVIO_INFO(kRecorderLog, "[Timing] {} - ffmpeg: {}, total: {}", kTag, since(job_start),
             since(extraction_start));
  permit->release();

  if (!waited) {
    TAVIO_ERROR(kRecorderLog, "[{}] FFmpeg task panicked: {}", kTag, abnormal);
    co_return std::unexpected("Backup FFmpeg task failed: " + abnormal);
  }
  if (!*waited) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(mixing->deadline).count();
    TAVIO_ERROR(kRecorderLog, "[{}] FFmpeg timed out after {}s", kTag, secs);
    co_return std::unexpected("FFmpeg backup extraction timed out after " + std::to_string(secs) +
                              "s");
  }
  if (!**waited) {
    TAVIO_ERROR(kRecorderLog, "[{}] FFmpeg failed: {}", kTag, (**waited).error());
    co_return std::unexpected((**waited).error());
  }
  co_return plan.output_path;
}

awaitable<std::expected<std::string, std::string>> RecordingBackups::get_backup_file(
    const AudioRecorder& recorder) const {
  auto mixing = mixing_;
  auto planned = plan(recorder);
  if (!planned) {
    if (planned.error() == "Backup output path contains invalid UTF-8") {
      co_return std::unexpected(std::string("Recording output path contains invalid UTF-8"));
    }
    co_return std::unexpected(std::move(planned.error()));
  }
  const ReservedBackup backup = std::move(*planned);
  std::string output = backup.plan.output_path;
  std::expected<void, std::string> done;
  try {
    auto run = get_backup_file_ffmpeg(mixing->runner, recorder.mic_path(), recorder.speaker_path(),
                                      output);
    done = co_await std::move(run);
  } catch (const std::exception& e) {
    done = std::unexpected("[get_backup_file] FFmpeg task panicked: " + std::string(e.what()));
  }
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return output;
}

}  // namespace tavio::app::audio
