// The recorder in the real program: start, status, pause and resume through the headless
// driver, with the working WAV files read back as they grow, on a described simulated host and
// on the private PulseAudio daemon.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/pulse/test_server_tools.h"
#include "tests/working_wav_for_test.h"
#include "testing/eventually.h"
#include "testing/headless_driver.h"
#include "testing/temp_dir.h"
#include "testing/time_bounds.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::HeadlessDriver;
using tavio::testing::le;
using tavio::testing::read_working_wav;
using tavio::testing::WorkingWav;
namespace fs = std::filesystem;
namespace tools = tavio::platform::audio::pulse::test_tools;

json start_params(const std::string& input, const std::string& output, bool v2) {
  return {{"params",
           {{"recording_devices", {{"input_device_name", input}, {"output_device_name", output}}},
            {"session_id", "blackbox-session"},
            {"use_v2_recorder", v2}}}};
}

json action(bool v2) { return {{"params", {{"use_v2_recorder", v2}}}}; }

json ok_with_data(const json& data) { return {{"error", nullptr}, {"result", {{"data", data}}}}; }

fs::path working_file(const HeadlessDriver& tavio, const char* name) {
  return tavio.home() / ".local/share/Tavio_data/tmp" / name;
}

// While a recording runs, a writer on a busy machine may hold audio back and write it later:
// what the file holds then lags what was recorded. These wait for the file instead of reading it
// at one moment; a stop writes out whatever was held back.
bool grows_past(const fs::path& path, double seconds) {
  return tavio::testing::eventually(
      [&] { return read_working_wav(path).seconds() > seconds; },
      tavio::testing::kBusyMachineAllowance, 50ms);
}
// The length once the writer has caught up: two reads 400 ms apart agree.
double caught_up_seconds(const fs::path& path) {
  double last = read_working_wav(path).seconds();
  (void)tavio::testing::eventually(
      [&] {
        std::this_thread::sleep_for(400ms);
        const double now = read_working_wav(path).seconds();
        const bool same = now == last;
        last = now;
        return same;
      },
      tavio::testing::kBusyMachineAllowance, 0ms);
  return last;
}

// A simulated host whose microphone hears 440 Hz and whose speakers play 1000 Hz.
constexpr const char* kTwoToneHost = R"({
    "inputs": [{"name": "Desk Mic", "default": true, "signal": {"tone": 440, "amplitude": 0.5}}],
    "outputs": [{"name": "Speakers", "default": true, "signal": {"tone": 1000, "amplitude": 0.5}}]})";

// A start with the default devices of the two-tone host: both working files grow with their
// own tone.
void expect_both_files_recorded(bool v2) {
  tavio::testing::TempDir dir;
  const auto description = dir.write_file("audio.json", kTwoToneHost);
  {
    HeadlessDriver tavio(
        {.env = {{"TAVIO_PLATFORM", "sim"}, {"TAVIO_SIM_AUDIO", description.string()}}});
    const auto started = tavio.call(
        "start_recording", start_params("__SYSTEM_DEFAULT__", "__SYSTEM_DEFAULT__", v2), 20s);
    ASSERT_EQ(started.value("ok", json()), ok_with_data("Listening on Speakers and Desk Mic"))
        << started;
    EXPECT_EQ(tavio.call("get_recording_state").value("ok", json()), ok_with_data("Recording"));
    EXPECT_EQ(tavio.call("start_recording", start_params("Desk Mic", "Speakers", !v2))
                  .value("ok", json()),
              json({{"error", {{"message", "Recording already started"}}}, {"result", nullptr}}));
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(grows_past(working_file(tavio, "microphone_recorded.wav"), 1.0));
    EXPECT_TRUE(grows_past(working_file(tavio, "speaker_recorded.wav"), 0.5));
    const auto mic = read_working_wav(working_file(tavio, "microphone_recorded.wav"));
    const auto speaker = read_working_wav(working_file(tavio, "speaker_recorded.wav"));
    const double mic_rate = mic.sample_rate, speaker_rate = speaker.sample_rate;
    EXPECT_GT(tools::tone_power(mic.mono, 440, mic_rate),
              100 * tools::tone_power(mic.mono, 1000, mic_rate));
    EXPECT_GT(tools::tone_power(speaker.mono, 1000, speaker_rate),
              100 * tools::tone_power(speaker.mono, 440, speaker_rate));
    EXPECT_EQ(tavio.finish().exit_code, 0);
  }
}

TEST(RecorderBlackBox, TheSecondGenerationRecordsBothWorkingFilesOnTheSimulatedHost) {
  expect_both_files_recorded(true);
}

TEST(RecorderBlackBox, TheFirstGenerationRecordsBothWorkingFilesOnTheSimulatedHost) {
  expect_both_files_recorded(false);
}

// Pause and resume on the private daemon: while paused, the microphone and the speaker play
// other tones, which must not reach the files; before and after, the files grow with the tones.
void expect_pause_keeps_audio_out(bool v2) {
  const bool failed_before = ::testing::Test::HasFailure();
  tools::TestDevices devices(v2 ? "RecB" : "RecA");
  ASSERT_TRUE(devices.loaded());
  tavio::testing::TempDir dir;
  const auto mic_tone = dir / "mic.wav", mic_paused_tone = dir / "mic-paused.wav";
  const auto speaker_tone = dir / "speaker.wav", speaker_paused_tone = dir / "speaker-paused.wav";
  tools::write_tone(mic_tone, 440, 30);
  tools::write_tone(mic_paused_tone, 1760, 30);
  tools::write_tone(speaker_tone, 1000, 30);
  tools::write_tone(speaker_paused_tone, 2500, 30);
  HeadlessDriver tavio({.unset_env = {"TAVIO_PLATFORM", "TAVIO_SIM_AUDIO"}});

  const auto began = std::chrono::steady_clock::now();
  auto mic_player = std::make_unique<tools::Player>(mic_tone, devices.feed_sink());
  auto speaker_player = std::make_unique<tools::Player>(speaker_tone, devices.speaker_sink());
  std::this_thread::sleep_for(1s);  // the sinks wake up
  const auto started =
      tavio.call("start_recording",
                 start_params(devices.mic_description(), devices.speaker_description(), v2), 30s);
  ASSERT_EQ(started.value("ok", json()),
            ok_with_data("Listening on " + devices.speaker_description() + " and " +
                         devices.mic_description()))
      << started;
  const auto mic_path = working_file(tavio, "microphone_recorded.wav");
  const auto speaker_path = working_file(tavio, "speaker_recorded.wav");
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(grows_past(mic_path, 1.0));

  ASSERT_EQ(tavio.call("pause_recording", action(v2)).value("ok", json()), ok_with_data(nullptr));
  EXPECT_EQ(tavio.call("get_recording_state").value("ok", json()), ok_with_data("Paused"));
  std::this_thread::sleep_for(300ms);
  mic_player = std::make_unique<tools::Player>(mic_paused_tone, devices.feed_sink());
  speaker_player = std::make_unique<tools::Player>(speaker_paused_tone, devices.speaker_sink());
  const auto at_pause = caught_up_seconds(mic_path);
  std::this_thread::sleep_for(2s);
  // At most one short silence chunk while nothing arrives.
  EXPECT_LT(read_working_wav(mic_path).seconds() - at_pause, 0.25);
  mic_player.reset();
  speaker_player.reset();
  std::this_thread::sleep_for(300ms);
  const auto at_resume = read_working_wav(mic_path).seconds();
  const auto speaker_at_resume = read_working_wav(speaker_path).seconds();

  mic_player = std::make_unique<tools::Player>(mic_tone, devices.feed_sink());
  speaker_player = std::make_unique<tools::Player>(speaker_tone, devices.speaker_sink());
  ASSERT_EQ(tavio.call("resume_recording", action(v2)).value("ok", json()), ok_with_data(nullptr));
  EXPECT_EQ(tavio.call("get_recording_state").value("ok", json()), ok_with_data("Recording"));
  std::this_thread::sleep_for(2s);
  mic_player.reset();
  speaker_player.reset();

  // Both grew again after the resume, and hold nothing of the 2.6 s paused stretch.
  EXPECT_TRUE(grows_past(mic_path, at_resume + 1.2));
  EXPECT_TRUE(grows_past(speaker_path, speaker_at_resume + 1.2));
  const auto mic = read_working_wav(mic_path);
  const auto speaker = read_working_wav(speaker_path);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_LT(mic.seconds(), wall - 2.3);
  EXPECT_LT(speaker.seconds(), wall - 3.3);
  const double mic_rate = mic.sample_rate, speaker_rate = speaker.sample_rate;
  EXPECT_GT(tools::tone_power(mic.mono, 440, mic_rate),
            1000 * tools::tone_power(mic.mono, 1760, mic_rate));
  EXPECT_GT(tools::tone_power(speaker.mono, 1000, speaker_rate),
            1000 * tools::tone_power(speaker.mono, 2500, speaker_rate));
  EXPECT_GT(tools::tone_power(mic.mono, 440, mic_rate), 1e-4);
  const auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0);
  if (::testing::Test::HasFailure() && !failed_before) ADD_FAILURE() << exit.stderr_text;
}

TEST(RecorderBlackBox, PausedAudioNeverReachesTheWorkingFilesOnPulseAudio) {
  if (!tools::private_server_available()) GTEST_SKIP() << "no private PulseAudio daemon";
  for (bool v2 : {true, false}) {
    SCOPED_TRACE(v2 ? "second generation" : "first generation");
    expect_pause_keeps_audio_out(v2);
  }
}

// A backup (or any audio file) decoded by FFmpeg to mono float samples at 48 kHz.
WorkingWav decode_to_mono(const fs::path& file, const fs::path& wav) {
  const std::string command = "ffmpeg -v error -y -i '" + file.string() +
                              "' -ac 1 -ar 48000 -c:a pcm_f32le '" + wav.string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  return read_working_wav(wav);
}

std::vector<float> stretch(const WorkingWav& wav, double from, double to) {
  const auto at = [&](double t) {
    return std::min(wav.mono.size(), static_cast<std::size_t>(std::max(0.0, t) * wav.sample_rate));
  };
  return {wav.mono.begin() + static_cast<std::ptrdiff_t>(at(from)),
          wav.mono.begin() + static_cast<std::ptrdiff_t>(at(to))};
}

// The end (s) of the last 20 ms window, in 5 ms steps, in which the tone is clearly there: two
// tones of like strength that stop together measure alike to a few milliseconds.
double tone_end(const WorkingWav& wav, double frequency) {
  constexpr double kWindow = 0.02, kStep = 0.005;
  double end = 0;
  for (double t = 0; t + kWindow <= wav.seconds(); t += kStep) {
    if (tools::tone_power(stretch(wav, t, t + kWindow), frequency, wav.sample_rate) > 1e-3) {
      end = t + kWindow;
    }
  }
  return end;
}

json failure(const std::string& message) {
  return {{"error", {{"message", message}}}, {"result", nullptr}};
}

// Whether a WAV file's header counts every byte behind it (RIFF size and "data" size): the
// file was finalised.
bool header_counts_every_byte(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || le(bytes.data() + 4, 4) != bytes.size() - 8) return false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t size = le(bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) return size > 0 && at + 8 + size == bytes.size();
    at += 8 + size + (size & 1);
  }
  return false;
}

// Both generations' stops answer once the captures have finalised their files.
TEST(RecorderBlackBox, AStopAnswersWithBothWorkingFilesFinalisedOnTheSimulatedHost) {
  tavio::testing::TempDir dir;
  const auto description = dir.write_file("audio.json", kTwoToneHost);
  HeadlessDriver tavio(
      {.env = {{"TAVIO_PLATFORM", "sim"}, {"TAVIO_SIM_AUDIO", description.string()}}});
  for (bool v2 : {false, true}) {
    SCOPED_TRACE(v2 ? "second generation" : "first generation");
    ASSERT_EQ(tavio.call("start_recording", start_params("Desk Mic", "Speakers", v2), 20s)
                  .value("ok", json()),
              ok_with_data("Listening on Speakers and Desk Mic"));
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(tavio.call("stop_recording", action(v2), 20s).value("ok", json()), ok_with_data(""));
    const auto mic = working_file(tavio, "microphone_recorded.wav");
    const auto speaker = working_file(tavio, "speaker_recorded.wav");
    const auto sizes = std::pair(fs::file_size(mic), fs::file_size(speaker));
    EXPECT_TRUE(header_counts_every_byte(mic));
    EXPECT_TRUE(header_counts_every_byte(speaker));
    // Nothing is written after the answer: the captures had ended.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(std::pair(fs::file_size(mic), fs::file_size(speaker)), sizes);
  }
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

// Start, stop, backup and clean-up on the simulated host with the real FFmpeg: the backup is as
// long as the microphone's file, and the computer's sound comes in where it began, a second in.
TEST(RecorderBlackBox, AStoppedRecordingsBackupMixesBothTracksInLineOnTheSimulatedHost) {
  tavio::testing::TempDir dir;
  const auto description = dir.write_file("audio.json", kTwoToneHost);
  HeadlessDriver tavio(
      {.env = {{"TAVIO_PLATFORM", "sim"}, {"TAVIO_SIM_AUDIO", description.string()}}});
  const json names =
      ok_with_data({{"input_device_name", "Desk Mic"}, {"output_device_name", "Speakers"}});
  ASSERT_EQ(tavio
                .call("start_recording",
                      start_params("__SYSTEM_DEFAULT__", "__SYSTEM_DEFAULT__", true), 20s)
                .value("ok", json()),
            ok_with_data("Listening on Speakers and Desk Mic"));
  EXPECT_EQ(tavio.call("get_recording_device_names").value("ok", json()), names);
  std::this_thread::sleep_for(3s);
  ASSERT_EQ(tavio.call("stop_recording", action(true), 20s).value("ok", json()), ok_with_data(""));
  EXPECT_EQ(tavio.call("stop_recording", action(true)).value("ok", json()),
            failure("Recording not started"));
  EXPECT_EQ(tavio.call("get_recording_device_names").value("ok", json()), names);

  // Finalised when the stop answered: the header counts every sample.
  const auto mic = read_working_wav(working_file(tavio, "microphone_recorded.wav"));
  EXPECT_GT(mic.seconds(), 2.5);
  const auto made = tavio.call("get_recording_backup_file", action(true), 60s).value("ok", json());
  ASSERT_TRUE(made["error"].is_null()) << made;
  const fs::path backup = made["result"]["data"].get<std::string>();
  EXPECT_EQ(backup.parent_path(), tavio.home() / ".local/share/Tavio_data/audio/blackbox-session");
  EXPECT_TRUE(backup.filename().string().starts_with("recording-")) << backup;
  const auto mixed = decode_to_mono(backup, dir / "backup.wav");
  EXPECT_NEAR(mixed.seconds(), mic.seconds(), 0.15);
  const auto before_speaker = stretch(mixed, 0.1, 0.8);
  const auto both = stretch(mixed, 1.4, mixed.seconds() - 0.2);
  const double rate = mixed.sample_rate;
  EXPECT_GT(tools::tone_power(before_speaker, 440, rate), 100 * tools::tone_power(before_speaker, 1000, rate));
  EXPECT_GT(tools::tone_power(both, 1000, rate), 0.05 * tools::tone_power(both, 440, rate));

  EXPECT_EQ(tavio.call("cleanup_recordings").value("ok", json()), ok_with_data(nullptr));
  EXPECT_EQ(fs::file_size(working_file(tavio, "microphone_recorded.wav")), 0u);
  EXPECT_EQ(fs::file_size(working_file(tavio, "speaker_recorded.wav")), 0u);
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

// A consultation on the private daemon: record, pause while other tones play, resume, and end
// both tones at one moment before the stop. The backup holds the two tones, nothing of the
// paused ones, no gap, and both tones end together.
TEST(RecorderBlackBox, AConsultationsChunksAndBackupOnPulseAudioHoldThePlayedTonesInLine) {
  if (!tools::private_server_available()) GTEST_SKIP() << "no private PulseAudio daemon";
  tools::TestDevices devices("RecStop");
  ASSERT_TRUE(devices.loaded());
  tavio::testing::TempDir dir;
  tools::write_tone(dir / "mic.wav", 440, 60);
  tools::write_tone(dir / "mic-paused.wav", 1760, 60);
  tools::write_tone(dir / "speaker.wav", 1000, 60);
  tools::write_tone(dir / "speaker-paused.wav", 2500, 60);
  HeadlessDriver tavio({.unset_env = {"TAVIO_PLATFORM", "TAVIO_SIM_AUDIO"}});
  auto play = [&](const char* mic, const char* speaker) {
    return std::pair(std::make_unique<tools::Player>(dir / mic, devices.feed_sink()),
                     std::make_unique<tools::Player>(dir / speaker, devices.speaker_sink()));
  };
  auto players = play("mic.wav", "speaker.wav");
  std::this_thread::sleep_for(1s);  // the sinks wake up
  ASSERT_EQ(
      tavio
          .call("start_recording",
                start_params(devices.mic_description(), devices.speaker_description(), true), 30s)
          .value("ok", json()),
      ok_with_data("Listening on " + devices.speaker_description() + " and " +
                   devices.mic_description()));
  // Two chunks of the running consultation, one on each side of the pause: each holds the played
  // tones and nothing of what played while paused.
  std::vector<WorkingWav> chunks;
  auto take_chunk = [&] {
    const auto answer = tavio.call("get_current_recording",
                                   {{"params", {{"should_use_smallest", false}, {"use_v2_recorder", true}}}}, 90s);
    const auto path = answer.value("ok", json())["result"]["data"];
    ASSERT_TRUE(path.is_string()) << answer;
    chunks.push_back(decode_to_mono(path.get<std::string>(),
                                    dir / ("chunk" + std::to_string(chunks.size()) + ".wav")));
  };
  std::this_thread::sleep_for(2s);
  take_chunk();
  ASSERT_EQ(tavio.call("pause_recording", action(true)).value("ok", json()), ok_with_data(nullptr));
  std::this_thread::sleep_for(300ms);
  players = play("mic-paused.wav", "speaker-paused.wav");
  std::this_thread::sleep_for(2s);
  players = {};
  std::this_thread::sleep_for(300ms);
  players = play("mic.wav", "speaker.wav");
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(tavio.call("resume_recording", action(true)).value("ok", json()),
            ok_with_data(nullptr));
  std::this_thread::sleep_for(2s);
  take_chunk();
  // Both tones end at one moment: both players are killed before either is waited for (waiting
  // for the first one's exit, which a loaded machine can stretch, would play the other on).
  ::kill(players.first->pid(), SIGKILL);
  ::kill(players.second->pid(), SIGKILL);
  const auto tones_ended = std::chrono::steady_clock::now();
  players = {};
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(tavio.call("stop_recording", action(true), 20s).value("ok", json()), ok_with_data(""));
  // The stop came between its call and its answer: the recording's silent tail is at least the
  // second slept and at most the time up to the answer.
  const double until_stopped =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - tones_ended).count();

  ASSERT_EQ(chunks.size(), 2u);
  for (const auto& chunk : chunks) {
    const double rate = chunk.sample_rate;
    EXPECT_GT(chunk.seconds(), 0.2);
    EXPECT_GT(tools::tone_power(chunk.mono, 440, rate), 1000 * tools::tone_power(chunk.mono, 1760, rate));
    EXPECT_GT(tools::tone_power(chunk.mono, 1000, rate), 1000 * tools::tone_power(chunk.mono, 2500, rate));
  }

  const auto made = tavio.call("get_recording_backup_file", action(true), 60s).value("ok", json());
  ASSERT_TRUE(made["error"].is_null()) << made;
  const auto mixed = decode_to_mono(made["result"]["data"].get<std::string>(), dir / "backup.wav");
  const auto mic = read_working_wav(working_file(tavio, "microphone_recorded.wav"));
  const auto speaker = read_working_wav(working_file(tavio, "speaker_recorded.wav"));
  // The tracks are lined up by their ends: the backup is as long as the longer one. Which one
  // that is depends on the load: the daemon hands over less audio than time went by when it
  // falls behind, up to a second or more, on one source more than on the other.
  EXPECT_NEAR(mixed.seconds(), std::max(mic.seconds(), speaker.seconds()), 0.03)
      << "microphone " << mic.seconds() << " s, speaker " << speaker.seconds() << " s";
  const double rate = mixed.sample_rate;
  EXPECT_GT(tools::tone_power(mixed.mono, 440, rate), 1000 * tools::tone_power(mixed.mono, 1760, rate));
  EXPECT_GT(tools::tone_power(mixed.mono, 1000, rate), 1000 * tools::tone_power(mixed.mono, 2500, rate));
  // Both tones stopped together: in line, their ends fall together (a missing lag would put the
  // computer's sound a second early).
  const double mic_end = tone_end(mixed, 440), speaker_end = tone_end(mixed, 1000);
  EXPECT_NEAR(speaker_end, mic_end, 0.15);
  EXPECT_GE(mixed.seconds() - mic_end, 1.0 - 0.15) << "the last second was silent";
  EXPECT_LE(mixed.seconds() - mic_end, until_stopped + 0.15) << "the last second was silent";
  // No gap: the microphone's tone is in every window from its start up to its end (the resume's
  // own start aside); the computer's sound, whose stream on the daemon may settle for a moment
  // after its start, in nearly every window after its lag.
  std::vector<double> mic_gaps;
  int speaker_windows = 0, speaker_heard = 0;
  const double mic_lag = mixed.seconds() - mic.seconds();
  const double lag = mixed.seconds() - speaker.seconds();
  for (double t = 0.2; t + 0.1 <= mic_end - 0.1; t += 0.1) {
    const auto window = stretch(mixed, t, t + 0.1);
    if (t > mic_lag + 0.1 && tools::tone_power(window, 440, rate) < 1e-3) mic_gaps.push_back(t);
    if (t > lag + 0.2) {
      ++speaker_windows;
      if (tools::tone_power(window, 1000, rate) >= 1e-3) ++speaker_heard;
    }
  }
  EXPECT_LE(mic_gaps.size(), 3u) << ::testing::PrintToString(mic_gaps);
  EXPECT_GE(speaker_heard, speaker_windows * 8 / 10) << speaker_heard << " of " << speaker_windows;
  const auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0);
  if (::testing::Test::HasFailure()) ADD_FAILURE() << exit.stderr_text;
}

// Two microphones and two outputs, each with a tone of its own, so that each part of a resumed
// recording shows in the files.
constexpr const char* kFourToneHost = R"({
    "inputs": [{"name": "Desk Mic", "default": true, "signal": {"tone": 440, "amplitude": 0.5}},
               {"name": "Headset Mic", "signal": {"tone": 660, "amplitude": 0.5}}],
    "outputs": [{"name": "Speakers", "default": true, "signal": {"tone": 1000, "amplitude": 0.5}},
                {"name": "Headset", "signal": {"tone": 1500, "amplitude": 0.5}}]})";

// One tone rules a stretch: it is clearly there and the other tone hardly.
void expect_tone_rules(const WorkingWav& wav, double from, double to, double tone, double other) {
  const auto part = stretch(wav, from, to);
  const double rate = wav.sample_rate;
  EXPECT_GT(tools::tone_power(part, tone, rate), 1e-3) << tone << " Hz in " << from << ".." << to;
  EXPECT_GT(tools::tone_power(part, tone, rate), 100 * tools::tone_power(part, other, rate))
      << tone << " Hz over " << other << " Hz in " << from << ".." << to;
}

// A first part (either generation), then an interruption (a stop, or the program killed and
// started again on the same data folder), then a resume on other devices: the working files and
// the backup hold both parts.
void expect_resume_keeps_the_first_part(bool v2, bool kill) {
  SCOPED_TRACE(std::string(v2 ? "second" : "first") + " generation first, " +
               (kill ? "killed" : "stopped"));
  tavio::testing::TempDir dir;
  const auto description = dir.write_file("audio.json", kFourToneHost);
  const auto data = dir / "data";
  fs::create_directories(data);
  const tavio::testing::HeadlessOptions options{
      .env = {{"TAVIO_PLATFORM", "sim"},
              {"TAVIO_SIM_AUDIO", description.string()},
              {"XDG_DATA_HOME", data.string()}}};
  const auto mic_path = data / "Tavio_data/tmp/microphone_recorded.wav";
  const auto speaker_path = data / "Tavio_data/tmp/speaker_recorded.wav";

  auto tavio = std::make_unique<HeadlessDriver>(options);
  ASSERT_EQ(tavio->call("start_recording", start_params("Desk Mic", "Speakers", v2), 20s)
                .value("ok", json()),
            ok_with_data("Listening on Speakers and Desk Mic"));
  std::this_thread::sleep_for(3s);
  if (kill) {
    tavio.reset();  // SIGKILL: the working files stay as the captures last wrote them
    tavio = std::make_unique<HeadlessDriver>(options);
  } else {
    ASSERT_EQ(
        tavio->call("stop_recording_without_backup_file", action(v2), 20s).value("ok", json()),
        ok_with_data(nullptr));
  }
  const double first_mic = read_working_wav(mic_path).seconds();
  const double first_speaker = read_working_wav(speaker_path).seconds();
  EXPECT_GT(first_mic, 2.5);
  EXPECT_GT(first_speaker, 1.5);

  const auto resumed_at = std::chrono::steady_clock::now();
  ASSERT_EQ(tavio
                ->call("start_recording_without_clearing",
                       start_params("Headset Mic", "Headset", v2), 20s)
                .value("ok", json()),
            ok_with_data("Listening on Headset and Headset Mic"));
  std::this_thread::sleep_for(2s);
  // The resume road always records with the first generation.
  ASSERT_EQ(tavio->call("stop_recording", action(false), 20s).value("ok", json()),
            ok_with_data(""));
  // Nothing can have been recorded outside the calls, however long a busy machine made them.
  const double resumed_for =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - resumed_at).count();

  const auto mic = read_working_wav(mic_path);
  const auto speaker = read_working_wav(speaker_path);
  EXPECT_TRUE(header_counts_every_byte(mic_path));
  EXPECT_TRUE(header_counts_every_byte(speaker_path));
  EXPECT_GT(mic.seconds(), first_mic + 1.6);
  EXPECT_LT(mic.seconds(), first_mic + resumed_for + 0.1);
  EXPECT_GT(speaker.seconds(), first_speaker + 1.6);
  expect_tone_rules(mic, 0.2, first_mic - 0.2, 440, 660);
  expect_tone_rules(mic, first_mic + 0.2, mic.seconds() - 0.1, 660, 440);
  expect_tone_rules(speaker, 0.2, first_speaker - 0.2, 1000, 1500);
  expect_tone_rules(speaker, first_speaker + 0.2, speaker.seconds() - 0.1, 1500, 1000);

  const auto made =
      tavio->call("get_recording_backup_file", action(false), 60s).value("ok", json());
  ASSERT_TRUE(made["error"].is_null()) << made;
  const auto mixed = decode_to_mono(made["result"]["data"].get<std::string>(), dir / "backup.wav");
  EXPECT_NEAR(mixed.seconds(), mic.seconds(), 0.3);
  const double rate = mixed.sample_rate;
  const auto first = stretch(mixed, 0.2, first_mic - 0.2);
  const auto second = stretch(mixed, first_mic + 0.3, mixed.seconds() - 0.2);
  EXPECT_GT(tools::tone_power(first, 440, rate), 100 * tools::tone_power(first, 660, rate));
  EXPECT_GT(tools::tone_power(second, 660, rate), 100 * tools::tone_power(second, 440, rate));
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

TEST(RecorderBlackBox, AResumedRecordingKeepsWhatWasRecordedBeforeTheStop) {
  for (bool v2 : {false, true}) expect_resume_keeps_the_first_part(v2, false);
}

TEST(RecorderBlackBox, AResumedRecordingKeepsWhatWasRecordedBeforeTheProgramWasKilled) {
  for (bool v2 : {false, true}) expect_resume_keeps_the_first_part(v2, true);
}

// "remove_directory" empties the recorder's folders but keeps them, so the next recording
// starts and writes both working files.
TEST(RecorderBlackBox, RemovingTheDirectoriesLeavesThemEmptyAndRecordingPossible) {
  tavio::testing::TempDir dir;
  const auto description = dir.write_file("audio.json", kTwoToneHost);
  HeadlessDriver tavio(
      {.env = {{"TAVIO_PLATFORM", "sim"}, {"TAVIO_SIM_AUDIO", description.string()}}});
  const auto data = tavio.home() / ".local/share/Tavio_data";
  for (bool v2 : {false, true}) {
    SCOPED_TRACE(v2 ? "second generation" : "first generation");
    ASSERT_EQ(tavio.call("start_recording", start_params("Desk Mic", "Speakers", v2), 20s)
                  .value("ok", json()),
              ok_with_data("Listening on Speakers and Desk Mic"));
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(tavio.call("stop_recording", action(v2), 20s).value("ok", json()), ok_with_data(""));
    ASSERT_TRUE(
        tavio.call("get_recording_backup_file", action(v2), 60s).value("ok", json())["error"].is_null());
    ASSERT_EQ(tavio.call("remove_directory").value("ok", json()), ok_with_data(nullptr));
    for (const char* folder : {"audio", "tmp"}) {
      EXPECT_TRUE(fs::is_directory(data / folder)) << folder;
      EXPECT_TRUE(fs::is_empty(data / folder)) << folder;
    }
    ASSERT_EQ(tavio.call("start_recording", start_params("Desk Mic", "Speakers", v2), 20s)
                  .value("ok", json()),
              ok_with_data("Listening on Speakers and Desk Mic"));
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(tavio.call("stop_recording", action(v2), 20s).value("ok", json()), ok_with_data(""));
    EXPECT_GT(read_working_wav(working_file(tavio, "microphone_recorded.wav")).seconds(), 1.5);
    EXPECT_GT(read_working_wav(working_file(tavio, "speaker_recorded.wav")).seconds(), 0.5);
  }
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

}  // namespace
