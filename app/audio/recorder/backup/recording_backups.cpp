#include "app/audio/recorder/backup/recording_backups.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>
#include <variant>

#include "app/audio/mixing/chunk_plan.h"
#include "app/audio/mixing/filter_graph.h"
#include "app/audio/mixing/wav_header.h"
#include "app/audio/recorder/audio_recorder.h"
#include "app/audio/recorder/recorder_log.h"
#include "base/duration_text.h"
#include "base/log.h"
#include "runtime/select.h"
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
// or the moment of reading), so the difference of their lengths is the lag; it also covers a
// stream whose first audio came late, which the start times cannot see. It is negative when the
// microphone's file is the shorter one although it began first: a sound server that falls
// behind under load can hand over less audio than time went by, more on one source than the
// other, and lining the ends up keeps what was heard last together. Without both formats: the
// recorded start gap.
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
      return std::chrono::milliseconds(std::lround((mic - speaker) * 1000));
    }
  }
  return std::chrono::round<std::chrono::milliseconds>(
      start_gap.value_or(runtime::Duration::zero()));
}

// How long the longer working file plays: from its stored format, else its header. Zero when
// neither can be read.
double recorded_seconds(const std::string& path, const std::optional<AudioSpec>& spec) {
  std::optional<AudioSpec> format = spec;
  if (!format || format->channels == 0 || format->sample_rate == 0) {
    std::ifstream in(path, std::ios::binary);
    auto header = read_wav_format(in);
    if (!header || header->channels == 0 || header->sample_rate == 0) return 0;
    format = AudioSpec{header->channels, header->sample_rate};
  }
  return static_cast<double>(wav_frames_written(path, *format)) / format->sample_rate;
}

// The most a backup's FFmpeg may take however steadily it moves: the stall window plus the
// allowance for each hour of audio.
runtime::Duration backup_bound(const FfmpegMixing& mixing, const BackupPlan& plan) {
  const double hours = std::max(recorded_seconds(plan.mic_path, plan.mic_spec),
                                recorded_seconds(plan.speaker_path, plan.speaker_spec)) /
                       3600.0;
  const auto allowance = std::chrono::duration_cast<runtime::Duration>(
      hours *
      std::chrono::duration<double, runtime::Duration::period>(mixing.backup_time_per_audio_hour));
  return mixing.deadline + allowance;
}

enum class Expiry { stalled, bound };

// Completes once `moves` has not changed for `stall`, or at `bound_at`.
awaitable<Expiry> until_stalled(runtime::watch::Receiver<std::uint64_t> moves,
                                runtime::Duration stall, runtime::TimePoint bound_at) {
  auto last_move = runtime::now();
  for (;;) {
    const auto stall_at = runtime::saturating_add(last_move, stall);
    const auto wake_at = std::min(stall_at, bound_at);
    auto woke = co_await runtime::select_biased(runtime::on(moves), runtime::at(wake_at));
    if (woke.index() == 1) co_return stall_at <= bound_at ? Expiry::stalled : Expiry::bound;
    if (!std::get<0>(woke)) {
      // Nothing can move any more: only the time is left.
      co_await runtime::sleep_until(wake_at);
      co_return stall_at <= bound_at ? Expiry::stalled : Expiry::bound;
    }
    last_move = runtime::now();
  }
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
  job.speaker_delay = std::max(backup.speaker_delay, std::chrono::milliseconds::zero());
  job.mic_delay = std::max(-backup.speaker_delay, std::chrono::milliseconds::zero());
  auto progress = job.progress;
  auto child = job.ffmpeg_child;
  const auto bound = backup_bound(*mixing, plan);
  // A long recording takes FFmpeg long, so the deadline is on a run that stopped moving (a hung
  // FFmpeg), with an overall bound that grows with the audio's length.
  std::optional<std::variant<std::expected<void, std::string>, Expiry>> waited;
  std::string abnormal;
  try {
    auto run = job_fn(mixing->runner, std::move(job));
    auto watching = until_stalled(progress->watch(), mixing->deadline,
                                  runtime::saturating_add(job_start, bound));
    waited = co_await runtime::select_biased(std::move(run), std::move(watching));
  } catch (const std::exception& e) {
    abnormal = e.what();
  }
  const bool expired = waited && waited->index() == 1;
  // The job has ended or been abandoned at one of its waits; an FFmpeg it left running goes
  // before the permit does, so no more than two FFmpeg runs are ever alive.
  if (expired) kill_ffmpeg_process(*child, kTag);
  TAVIO_INFO(kRecorderLog, "[Timing] {} - ffmpeg: {}, total: {}", kTag, since(job_start),
             since(extraction_start));
  permit->release();

  if (!waited) {
    TAVIO_ERROR(kRecorderLog, "[{}] FFmpeg task panicked: {}", kTag, abnormal);
    co_return std::unexpected("Backup FFmpeg task failed: " + abnormal);
  }
  if (expired) {
    const auto limit = std::get<1>(*waited) == Expiry::stalled ? mixing->deadline : bound;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    TAVIO_ERROR(kRecorderLog, "[{}] FFmpeg timed out after {}s", kTag, secs);
    co_return std::unexpected("FFmpeg backup extraction timed out after " + std::to_string(secs) +
                              "s");
  }
  if (const auto& done = std::get<0>(*waited); !done) {
    TAVIO_ERROR(kRecorderLog, "[{}] FFmpeg failed: {}", kTag, done.error());
    co_return std::unexpected(done.error());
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
