// Backups of a recording: the real FFmpeg for what it writes, fake ffmpeg scripts for its
// failures, and virtual time for the deadline.

#include "app/audio/recorder/backup/recording_backups.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <tuple>

#include "app/audio/mixing/mixing_fixture_for_test.h"
#include "app/audio/recorder/audio_recorder.h"
#include "app/audio/recorder/scripted_captures_for_test.h"
#include "platform/power/sim/sim_keep_awake.h"
#include "runtime/oneshot.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"
#include "testing/scoped_time_zone.h"
#include "testing/temp_dir.h"
#include "testing/time_bounds.h"

namespace tavio::app::audio {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
namespace fs = std::filesystem;
using Outcome = std::expected<std::string, std::string>;

constexpr int kRate = 48000;

// 2026-03-01 10:00:00 UTC, 11:00:00 in the test's zone.
constexpr auto kWallStart = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 10h;

// Frames of silence with a 440 Hz burst of `burst` seconds at `at` seconds.
std::string frames_with_burst(const AudioSpec& spec, double length, double at, double burst) {
  std::string out;
  const auto count = static_cast<std::uint64_t>(length * spec.sample_rate);
  for (std::uint64_t f = 0; f < count; ++f) {
    const double t = static_cast<double>(f) / spec.sample_rate;
    const float value =
        t >= at && t < at + burst ? static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * t)) : 0.f;
    for (int c = 0; c < spec.channels; ++c) out.append(reinterpret_cast<const char*>(&value), 4);
  }
  return out;
}

// The times (s) where the decoded audio's 10 ms loudness first rises above a threshold after
// each quiet stretch.
std::vector<double> onsets(const fs::path& mp3) {
  const auto all = test::samples(mp3);
  const auto decoded = test::decode(mp3);
  if (decoded.frames <= 0) return {};
  const auto frames = static_cast<std::size_t>(decoded.frames);
  const auto channels = static_cast<std::size_t>(decoded.channels);
  const auto window = static_cast<std::size_t>(decoded.sample_rate / 100);
  std::vector<double> out;
  bool loud = false;
  for (std::size_t start = 0; start + window <= frames; start += window) {
    double sum = 0;
    for (std::size_t i = start * channels; i < (start + window) * channels; ++i)
      sum += all[i] * all[i];
    const bool now_loud = std::sqrt(sum / static_cast<double>(window * channels)) > 0.05;
    if (now_loud && !loud) out.push_back(static_cast<double>(start) / decoded.sample_rate);
    loud = now_loud;
  }
  return out;
}

bool process_gone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (::kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class RecordingBackupsTest : public ::testing::Test {
 protected:
  RecordingBackupsTest() { mixing_->runner.executable = "ffmpeg"; }

  RecordingBackups backups(RecordingBackups::Job job = execute_backup_extraction_v2_ffmpeg) {
    return RecordingBackups(
        mixing_, [this] { return data_; }, std::move(job));
  }

  // A second-generation session on scripted captures: the speaker starts 1 s after the
  // microphone, as it does for real.
  void start(std::string session_id = "session-1") {
    captures_->mic_v2.spec = mic_spec_;
    captures_->speaker_v2.spec = speaker_spec_;
    auto started = rt_.block_on([&]() -> awaitable<std::expected<std::string, RecorderError>> {
      co_return co_await recorder_.start_session(nullptr, session_id, "Mic", "Speakers", true);
    });
    ASSERT_TRUE(started) << started.error().message();
  }
  void stop() {
    ASSERT_TRUE(rt_.block_on([&]() -> awaitable<std::expected<std::string, RecorderError>> {
      co_return co_await recorder_.stop(true);
    }));
  }
  // What the captures wrote: `mic_secs` of microphone, the speaker one second less.
  void write_working_files(double mic_secs, double mic_burst_at, double speaker_burst_at) {
    test::append_bytes(recorder_.mic_path(),
                       test::working_wav_header(mic_spec_) +
                           frames_with_burst(mic_spec_, mic_secs, mic_burst_at, 0.3));
    test::append_bytes(recorder_.speaker_path(),
                       test::working_wav_header(speaker_spec_) +
                           frames_with_burst(speaker_spec_, mic_secs - 1, speaker_burst_at, 0.3));
  }
  // On the run time, whose wall clock names the file.
  std::expected<ReservedBackup, std::string> prepare(const RecordingBackups& b) {
    return rt_.block_on([&]() -> awaitable<std::expected<ReservedBackup, std::string>> {
      co_return b.prepare(recorder_);
    });
  }
  Outcome backup_v2(const RecordingBackups& b) {
    auto prepared = prepare(b);
    if (!prepared) return std::unexpected(prepared.error());
    return rt_.block_on(b.execute_backup_extraction_v2(std::move(*prepared)));
  }
  Outcome backup_v1(const RecordingBackups& b) {
    return rt_.block_on(b.get_backup_file(recorder_));
  }
  runtime::TimePoint now() {
    return rt_.block_on([]() -> awaitable<runtime::TimePoint> { co_return runtime::now(); });
  }

  testing::ScopedTimeZone zone_{"CET-1"};
  testing::TempDir dir_;
  fs::path data_ = dir_.path() / "Tavio_data";
  runtime::Runtime rt_{runtime::Runtime::Options{.virtual_time = true, .wall_start = kWallStart}};
  std::shared_ptr<FfmpegMixing> mixing_ = std::make_shared<FfmpegMixing>();
  std::shared_ptr<ScriptedCaptures> captures_ = std::make_shared<ScriptedCaptures>();
  AudioSpec mic_spec_{1, kRate};
  AudioSpec speaker_spec_{2, kRate};
  AudioRecorder recorder_{
      data_, RecorderServices{captures_, std::make_shared<platform::power::sim::SimKeepAwake>(),
                              local_file_writes()}};
};

TEST_F(RecordingBackupsTest, TheWholeRecordingMixedWithTheTracksEndsInLine) {
  start();
  stop();
  struct Case {
    const char* name;
    double speaker_secs;  // the microphone's file holds 5 s
    double speaker_burst_at;
    std::vector<double> onsets;
    const char* delay;
    double seconds;
  };
  const std::vector<Case> cases = {
      // A burst 1.0 s into the microphone and one 2.0 s into the speaker file, which began a
      // second later: 3.0 s into the recording.
      {"the speaker began a second later", 4.0, 2.0, {1.0, 3.0}, "[1:a]adelay=1000:all=1,", 5.0},
      // Both streams' first audio came at once, a second after the microphone's start: the
      // files are equally long and their bursts at 1.0 s fall together.
      {"both streams' audio came late", 5.0, 1.0, {1.0}, nullptr, 5.0},
      // The microphone's file lost half a second the speaker's did not: their ends still line
      // up, so the burst both heard falls together, 1.5 s into the longer track.
      {"the microphone lost time", 5.5, 1.5, {1.5}, "[0:a]adelay=500:all=1,", 5.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(recorder_.mic_path());
    fs::remove(recorder_.speaker_path());
    test::append_bytes(recorder_.mic_path(), test::working_wav_header(mic_spec_) +
                                                 frames_with_burst(mic_spec_, 5.0, 1.0, 0.3));
    test::append_bytes(
        recorder_.speaker_path(),
        test::working_wav_header(speaker_spec_) +
            frames_with_burst(speaker_spec_, c.speaker_secs, c.speaker_burst_at, 0.3));
    testing::LogCapture logs;
    auto b = backups();
    const auto made = backup_v2(b);
    ASSERT_TRUE(made) << made.error();
    const auto decoded = test::decode(*made);
    EXPECT_NEAR(static_cast<double>(decoded.frames) / decoded.sample_rate, c.seconds, 0.1);
    EXPECT_EQ(decoded.channels, 2);
    const auto bursts = onsets(*made);
    ASSERT_EQ(bursts.size(), c.onsets.size()) << ::testing::PrintToString(bursts);
    for (std::size_t i = 0; i < bursts.size(); ++i) EXPECT_NEAR(bursts[i], c.onsets[i], 0.06);
    EXPECT_EQ(logs.contains("adelay="), c.delay != nullptr);
    if (c.delay) {
      EXPECT_TRUE(logs.contains(c.delay));
    }
    EXPECT_TRUE(logs.contains(
        "[Timing] execute_backup_extraction_v2 - reading WAV directly (no temp copy) - mic: "));
    EXPECT_TRUE(logs.contains("[Timing] execute_backup_extraction_v2 - ffmpeg: "));
    EXPECT_FALSE(logs.contains("Called while recording is NOT stopped"));
    EXPECT_EQ(mixing_->limit->available_permits(), 2u);
  }
  // The name: local time of the path's making, a second after the start.
  EXPECT_TRUE(fs::exists(data_ / "audio" / "session-1" / "recording-20260301-110001.mp3"));
}

TEST_F(RecordingBackupsTest, BackupsOfOneSecondNeverShareAFile) {
  start();
  write_working_files(2.0, 0.5, 0.5);
  testing::LogCapture logs;
  auto b = backups();
  // Two planned before either has written its file, then a third after both.
  auto first = prepare(b);
  auto second = prepare(b);
  ASSERT_TRUE(first && second);
  const auto folder = data_ / "audio" / "session-1";
  EXPECT_EQ(first->plan.output_path, (folder / "recording-20260301-110001.mp3").string());
  EXPECT_EQ(second->plan.output_path, (folder / "recording-20260301-110001-2.mp3").string());
  const auto made_first = rt_.block_on(b.execute_backup_extraction_v2(std::move(*first)));
  const auto made_second = rt_.block_on(b.execute_backup_extraction_v2(std::move(*second)));
  ASSERT_TRUE(made_first && made_second) << (made_first ? made_second.error() : made_first.error());
  const auto third = backup_v2(b);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(*third, (folder / "recording-20260301-110001-3.mp3").string());
  // A name is free again once its file is gone and no backup holds it.
  fs::remove(*made_second);
  const auto fourth = backup_v2(b);
  ASSERT_TRUE(fourth) << fourth.error();
  EXPECT_EQ(*fourth, *made_second);
  for (const auto& path : {*made_first, *made_second, *third}) {
    EXPECT_GT(test::decode(path).frames, 0) << path;
  }
  EXPECT_TRUE(
      logs.contains("Called while recording is NOT stopped — WAV writer may still be active"));
}

TEST_F(RecordingBackupsTest, ASessionIdThatIsNotOneFolderNameIsRefusedBeforeAnythingHappens) {
  const fs::path marker = dir_.path() / "ffmpeg-ran";
  mixing_->runner.executable =
      test::write_script(dir_.path() / "bin" / "ffmpeg", "touch '" + marker.string() + "'");
  auto b = backups();
  for (const std::string id : {".", "..", "a/b", "../escape", "a\\b"}) {
    SCOPED_TRACE(id);
    recorder_ = AudioRecorder(data_, RecorderServices{captures_, nullptr, local_file_writes()});
    start(id);
    const auto refused = backup_v2(b);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Session id cannot name a backup folder: " + id);
    const auto v1 = backup_v1(b);
    ASSERT_FALSE(v1);
    EXPECT_EQ(v1.error(), refused.error());
    stop();
  }
  EXPECT_FALSE(fs::exists(data_ / "audio")) << "no folder is made";
  EXPECT_FALSE(fs::exists(dir_.path() / "escape"));
  EXPECT_FALSE(fs::exists(marker)) << "FFmpeg never ran";

  // Before any session the backup lands in "audio" itself.
  recorder_ = AudioRecorder(data_, RecorderServices{captures_, nullptr, local_file_writes()});
  auto plan = prepare(b);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(fs::path(plan->plan.output_path).parent_path(), data_ / "audio");
}

TEST_F(RecordingBackupsTest, WhatFfmpegLeavesUndoneIsAFailure) {
  start();
  stop();
  write_working_files(2.0, 0.5, 0.5);
  struct Case {
    const char* name;
    std::string script;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"FFmpeg fails", "echo '[error] Invalid data found when processing input' >&2; exit 1",
       "FFmpeg exited with code 1"},
      {"FFmpeg writes nothing", "exit 0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mixing_->runner.executable = test::write_script(dir_.path() / c.name / "ffmpeg", c.script);
    testing::LogCapture logs;
    auto b = backups();
    const auto failed = backup_v2(b);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with(c.error_start)) << failed.error();
    EXPECT_TRUE(logs.contains("[execute_backup_extraction_v2] FFmpeg failed: " + failed.error()));
    const auto v1 = backup_v1(b);
    EXPECT_FALSE(v1) << "first generation: " << *v1;
  }

  // No FFmpeg at all: three starts, 500 ms and 1000 ms apart on the run time's clock.
  mixing_->runner.executable = dir_.path() / "nowhere" / "ffmpeg";
  testing::LogCapture logs;
  auto b = backups();
  const auto before = now();
  const auto absent = backup_v2(b);
  EXPECT_EQ(now() - before, 1500ms);
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().starts_with(
      "[execute_backup_extraction_v2] Failed to spawn FFmpeg after 3 attempts: "))
      << absent.error();
  const auto v1 = backup_v1(b);
  ASSERT_FALSE(v1);
  EXPECT_TRUE(v1.error().starts_with("[get_backup_file] Failed to spawn FFmpeg: ")) << v1.error();
}

// The process the last job below started.
std::atomic<int> started_ffmpeg{0};

// The backup job with a wait of its own thread, so virtual time runs on while FFmpeg does.
awaitable<std::expected<void, std::string>> job_waiting_on_a_thread(const FfmpegRunner& runner,
                                                                    BackupJob job) {
  auto child = co_await spawn_ffmpeg_with_retry(
      runner, mix_files_args(job.mic_path, job.speaker_path, "anull", job.output_path),
      "execute_backup_extraction_v2");
  if (!child) co_return std::unexpected(child.error());
  job.ffmpeg_child->set(child->kill_switch());
  started_ffmpeg = child->id();
  auto [tx, rx] = runtime::oneshot::channel<bool>();
  std::thread([c = std::move(*child), tx = std::move(tx)]() mutable {
    const auto result = c.wait();
    (void)tx.send(result.exited_zero());
  }).detach();
  auto ended = co_await rx.recv();
  if (!ended || !*ended) co_return std::unexpected(std::string("FFmpeg failed"));
  co_return std::expected<void, std::string>{};
}

TEST_F(RecordingBackupsTest, AnFfmpegStillRunningAtTheDeadlineIsKilledBeforeItsPermitGoesBack) {
  start();
  stop();
  write_working_files(2.0, 0.5, 0.5);
  mixing_->runner.executable =
      test::write_script(dir_.path() / "slow" / "ffmpeg", "exec sleep 600");
  started_ffmpeg = 0;
  // Two FFmpeg runs are under way elsewhere: the backup waits for a permit, and its 60 s
  // start only when it has one.
  auto held = mixing_->limit->try_acquire();
  auto held_too = mixing_->limit->try_acquire();
  ASSERT_TRUE(held && held_too);
  auto b = std::make_shared<RecordingBackups>(backups(job_waiting_on_a_thread));
  auto prepared = prepare(*b);
  ASSERT_TRUE(prepared);
  testing::LogCapture logs;
  auto run = rt_.spawn(b->execute_backup_extraction_v2(std::move(*prepared)));
  rt_.advance(90s);
  EXPECT_EQ(started_ffmpeg, 0) << "no FFmpeg without a permit";
  const auto released = now();
  held->release();
  const auto timed_out = rt_.block_on(run.join());
  ASSERT_TRUE(timed_out);
  EXPECT_EQ(*timed_out,
            std::unexpected(std::string("FFmpeg backup extraction timed out after 60s")));
  EXPECT_EQ(now() - released, 60s);
  const pid_t pid = started_ffmpeg;
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(process_gone(pid)) << "the abandoned FFmpeg was killed";
  EXPECT_EQ(mixing_->limit->available_permits(), 1u) << "its permit went back";
  EXPECT_TRUE(
      logs.contains("[execute_backup_extraction_v2] Killing timed-out FFmpeg process (pid: " +
                    std::to_string(pid) + ")"));
  EXPECT_TRUE(logs.contains("[execute_backup_extraction_v2] FFmpeg timed out after 60s"));
  EXPECT_TRUE(logs.contains("[Timing] execute_backup_extraction_v2 - ffmpeg: 1m") ||
              logs.contains("[Timing] execute_backup_extraction_v2 - ffmpeg: 60s"));
}

// A backup job that reports progress every 5 s of the run time's clock for `moving_for`, then
// ends (`finishes`) or goes quiet for good.
struct ScriptedRun {
  runtime::Duration moving_for;
  bool finishes = false;
  bool repeats_its_time = false;
};

awaitable<std::expected<void, std::string>> scripted_run(ScriptedRun script, BackupJob job) {
  const auto start = runtime::now();
  for (int tick = 1; runtime::now() - start < script.moving_for; ++tick) {
    co_await runtime::sleep(5s);
    FfmpegEvent report;
    report.kind = FfmpegEvent::Kind::progress;
    report.time = script.repeats_its_time ? "00:00:01.00" : std::to_string(tick);
    job.progress->note(report);
  }
  if (!script.finishes) co_await runtime::sleep(24h);
  co_return std::expected<void, std::string>{};
}

TEST_F(RecordingBackupsTest, TheDeadlineIsOnARunThatStopsMovingUnderABoundThatGrowsWithTheAudio) {
  start();
  stop();
  struct Case {
    const char* name;
    double hours;  // of both working files
    ScriptedRun run;
    std::optional<std::string> error;  // none: the backup is made
    runtime::Duration ends_after;
  };
  const std::vector<Case> cases = {
      // Two hours allow 60 s + 4 min in all.
      {"moves for 150 s, then hangs",
       2.0,
       {150s},
       "FFmpeg backup extraction timed out after 60s",
       210s},
      {"reports one time over and over",
       2.0,
       {150s, false, true},
       "FFmpeg backup extraction timed out after 60s",
       65s},
      // A short recording's run has little more than the 60 s.
      {"a minute's run that keeps moving",
       1.0 / 60,
       {24h},
       "FFmpeg backup extraction timed out after 62s",
       62s},
      {"an hour's run that takes 170 s", 1.0, {170s, true}, std::nullopt, 170s},
      {"an hour's run that never ends",
       1.0,
       {24h},
       "FFmpeg backup extraction timed out after 180s",
       180s},
      {"two hours' run that takes 290 s", 2.0, {290s, true}, std::nullopt, 290s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sparse working files of the recording's length.
    for (const auto& [path, spec] : {std::pair{recorder_.mic_path(), mic_spec_},
                                     std::pair{recorder_.speaker_path(), speaker_spec_}}) {
      fs::remove(path);
      test::append_bytes(path, test::working_wav_header(spec));
      const auto frames = static_cast<std::uintmax_t>(c.hours * 3600 * spec.sample_rate);
      fs::resize_file(path, fs::file_size(path) + frames * spec.channels * 4);
    }
    testing::LogCapture logs;
    const ScriptedRun run = c.run;
    auto b = backups(
        [run](const FfmpegRunner&, BackupJob job) { return scripted_run(run, std::move(job)); });
    const auto before = now();
    const auto made = backup_v2(b);
    EXPECT_EQ(now() - before, c.ends_after);
    if (c.error) {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(), *c.error);
      EXPECT_TRUE(logs.contains("[execute_backup_extraction_v2] FFmpeg timed out after " +
                                c.error->substr(c.error->rfind(' ') + 1)));
    } else {
      EXPECT_TRUE(made) << made.error();
    }
    EXPECT_EQ(mixing_->limit->available_permits(), 2u);
  }
  fs::remove(recorder_.mic_path());
  fs::remove(recorder_.speaker_path());
}

TEST_F(RecordingBackupsTest, AnFfmpegWhoseProgressStopsIsKilledAfterTheStallWindowOnRealTime) {
  start();
  stop();
  write_working_files(2.0, 0.5, 0.5);
  // Progress for 3 s, longer than the 1 s window, then silence.
  const fs::path pid_file = dir_.path() / "ffmpeg.pid";
  mixing_->runner.executable = test::write_script(
      dir_.path() / "stalls" / "ffmpeg",
      "echo $$ > '" + pid_file.string() +
          "'\n"
          "for i in 1 2 3 4 5 6; do printf 'size=N/A time=00:00:0%d.00 bitrate=N/A speed=1x\\r' "
          "$i >&2; sleep 0.5; done\n"
          "exec sleep 600");
  mixing_->deadline = 1s;
  mixing_->backup_time_per_audio_hour = 10h;  // the bound stays out of the way: 1 s + 20 s
  auto b = backups();
  auto prepared = prepare(b);
  ASSERT_TRUE(prepared);
  testing::LogCapture logs;
  runtime::Runtime real{runtime::Runtime::Options{.worker_threads = 1}};
  const auto before = std::chrono::steady_clock::now();
  const auto made = real.block_on(b.execute_backup_extraction_v2(std::move(*prepared)));
  const auto took = std::chrono::steady_clock::now() - before;
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "FFmpeg backup extraction timed out after 1s");
  EXPECT_GE(took, 3500ms) << "its progress kept it alive";
  // 3 s of progress and the 1 s window; the next bound that could end it is 20 s away.
  EXPECT_LT(took, testing::hang_bound(4s));
  std::ifstream pid_in(pid_file);
  pid_t pid = 0;
  pid_in >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(process_gone(pid));
  EXPECT_TRUE(logs.contains("Killing timed-out FFmpeg process (pid: " + std::to_string(pid) + ")"));
}

// A two-hour recording's backup with the real FFmpeg (over 4 GB of working files and a minute or
// more of FFmpeg): run by hand with --gtest_also_run_disabled_tests.
TEST_F(RecordingBackupsTest, DISABLED_ATwoHourRecordingIsBackedUp) {
  start();
  stop();
  const double secs = 2 * 3600;
  for (const auto& [path, spec, hz] :
       {std::tuple{recorder_.mic_path(), mic_spec_, 440.0},
        std::tuple{recorder_.speaker_path(), speaker_spec_, 660.0}}) {
    fs::remove(path);
    std::ofstream out(path, std::ios::binary);
    const std::string header = test::working_wav_header(spec);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    std::vector<float> second(static_cast<std::size_t>(spec.sample_rate) * spec.channels);
    for (std::size_t f = 0; f < spec.sample_rate; ++f) {
      const auto value = static_cast<float>(0.2 * std::sin(2 * M_PI * hz * f / spec.sample_rate));
      for (std::size_t ch = 0; ch < spec.channels; ++ch) second[f * spec.channels + ch] = value;
    }
    for (int s = 0; s < secs; ++s)
      out.write(reinterpret_cast<const char*>(second.data()),
                static_cast<std::streamsize>(second.size() * 4));
  }
  // Real time: the run takes as long as FFmpeg does.
  auto b = backups();
  auto prepared = prepare(b);
  ASSERT_TRUE(prepared);
  runtime::Runtime real{runtime::Runtime::Options{.worker_threads = 1}};
  const auto before = std::chrono::steady_clock::now();
  const auto made = real.block_on(b.execute_backup_extraction_v2(std::move(*prepared)));
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before);
  ASSERT_TRUE(made) << made.error();
  std::cout << "two-hour backup: " << took.count() << " s of FFmpeg\n";
  EXPECT_NEAR(static_cast<double>(test::decode(*made).frames) / 48000, secs, 1.0);
  fs::remove(recorder_.mic_path());
  fs::remove(recorder_.speaker_path());
  fs::remove(*made);
}

TEST_F(RecordingBackupsTest, FirstGenerationMixesAsLongAsTheMicrophone) {
  start();
  stop();
  write_working_files(3.0, 0.5, 0.5);
  auto b = backups();
  const auto made = backup_v1(b);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(fs::path(*made).parent_path(), data_ / "audio" / "session-1");
  const auto decoded = test::decode(*made);
  EXPECT_NEAR(static_cast<double>(decoded.frames) / decoded.sample_rate, 3.0, 0.1);
}

}  // namespace
}  // namespace tavio::app::audio
