// Current-recording chunks in the real program on the simulated host: consecutive chunks hold
// the audio written, nothing of a pause and nothing twice, and clearing the working folders
// during a recording leaves its working files.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "runtime/child_process.h"
#include "testing/headless_driver.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::HeadlessDriver;
namespace fs = std::filesystem;

// Seconds of float audio in a working file, from its length (header of 68 bytes or more).
double working_seconds(const fs::path& path, int channels, int rate) {
  // The error_code overload keeps a missing file from throwing, so an absent file and one shorter
  // than the header both count as 0 seconds.
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size < 68) return 0;
  // A float sample takes 4 bytes per channel. For mono at 48000 Hz, 384068 bytes leave 384000
  // after the header, which is 96000 frames or 2 seconds.
  return static_cast<double>((size - 68) / (4u * channels)) / rate;
}

// The decoded length of an audio file, by FFmpeg's own reading of it.
double decoded_seconds(const std::string& path) {
  tavio::runtime::ProcessCommand probe;
  probe.program = "ffprobe";
  // These options make ffprobe print the bare duration, without section or key names, so the whole
  // output can go to stod.
  probe.args = {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path};
  auto child = tavio::runtime::ChildProcess::start(probe);
  // A probe that cannot start or exits with an error yields -1, which fails the callers' lower
  // bounds.
  if (!child) return -1;
  auto result = child->wait(30s);
  return result.exit_code == 0 ? std::stod(result.stdout_text) : -1;
}

// Both tests pass the same v2 value here as they gave to start_recording.
json chunk_args(bool v2) {
  return {{"params", {{"should_use_smallest", false}, {"use_v2_recorder", v2}}}};
}

TEST(RecordingChunksBlackBox, ChunksHoldTheWrittenAudioWithoutThePauseOrRepeats) {
  tavio::testing::TempDir dir;
  // The microphone's format is fixed here because the working_seconds calls below pass 1 channel
  // and 48000 Hz to turn the file's size into time.
  const auto description = dir.write_file("audio.json", R"({
    "inputs": [{"name": "Desk Mic", "default": true,
                "config": {"channels": 1, "sample_rate": 48000, "sample_format": "F32"},
                "signal": {"tone": 440, "amplitude": 0.5}}],
    "outputs": [{"name": "Speakers", "default": true, "signal": {"tone": 1000, "amplitude": 0.5}}]})");
  HeadlessDriver tavio({.env = {{"TAVIO_PLATFORM", "sim"}, {"TAVIO_SIM_AUDIO", description.string()}}});
  const json start = {{"params",
                       {{"recording_devices",
                         {{"input_device_name", "Desk Mic"}, {"output_device_name", "Speakers"}}},
                        {"session_id", "chunks"},
                        {"use_v2_recorder", true}}}};
  const auto started = tavio.call("start_recording", start, 20s);
  ASSERT_EQ(started["ok"]["error"], nullptr) << started;
  const auto tmp = tavio.home() / ".local/share/Tavio_data/tmp";
  const auto mic = tmp / "microphone_recorded.wav";

  // Sum of the decoded lengths of the three chunks, compared at the end with the length of the
  // microphone's working file.
  double chunks = 0;
  auto next_chunk = [&] {
    const auto answer = tavio.call("get_current_recording", chunk_args(true), 90s);
    const auto path = answer["ok"]["result"]["data"];
    EXPECT_TRUE(path.is_string()) << answer;
    // Reading a non-string as std::string would throw, so after the failed expectation the chunk
    // is left out of the sum.
    if (!path.is_string()) return;
    EXPECT_TRUE(path.get<std::string>().starts_with((tmp / "recording-").string()));
    const double seconds = decoded_seconds(path.get<std::string>());
    EXPECT_GT(seconds, 0.0) << path;
    chunks += seconds;
  };
  std::this_thread::sleep_for(2s);
  next_chunk();
  const json pause = {{"params", {{"use_v2_recorder", true}}}};
  ASSERT_EQ(tavio.call("pause_recording", pause)["ok"]["error"], nullptr);
  std::this_thread::sleep_for(2s);
  // Asked for during the pause, this chunk can add only what was written between the first chunk
  // and the pause.
  next_chunk();
  ASSERT_EQ(tavio.call("resume_recording", pause)["ok"]["error"], nullptr);
  std::this_thread::sleep_for(2s);
  // Recording goes on while the last chunk is made, so its end lies somewhere between the two
  // lengths measured around the call.
  const double before_last = working_seconds(mic, 1, 48000);
  next_chunk();
  const double after_last = working_seconds(mic, 1, 48000);
  // Each MP3 may add a few milliseconds of encoder padding; the 2 s pause would show whole.
  EXPECT_GT(chunks, before_last - 0.2);
  // If the file held 4.0 seconds before the call and 4.1 after, the sum would have to lie between
  // 3.8 and 4.4. Counting the first 2 seconds twice would give about 6 and fail.
  EXPECT_LT(chunks, after_last + 0.3);

  // Clearing the folders while recording leaves the working files; the chunks go.
  EXPECT_EQ(tavio.call("remove_directory")["ok"]["error"], nullptr);
  // No stop has been requested, so both working files still belong to a running recording.
  EXPECT_TRUE(fs::exists(mic));
  EXPECT_TRUE(fs::exists(tmp / "speaker_recorded.wav"));
  for (const auto& entry : fs::directory_iterator(tmp))
    EXPECT_FALSE(entry.path().filename().string().starts_with("recording-")) << entry.path();
  // The program is finished with the recording still open and must exit with 0 even so.
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

TEST(RecordingChunksBlackBox, TheFirstGenerationMixesFromTheWorkingFiles) {
  tavio::testing::TempDir dir;
  const auto description = dir.write_file("audio.json", R"({
    "inputs": [{"name": "Desk Mic", "default": true, "signal": {"tone": 440, "amplitude": 0.5}}],
    "outputs": [{"name": "Speakers", "default": true, "signal": {"tone": 1000, "amplitude": 0.5}}]})");
  HeadlessDriver tavio({.env = {{"TAVIO_PLATFORM", "sim"}, {"TAVIO_SIM_AUDIO", description.string()}}});
  const json start = {{"params",
                       {{"recording_devices",
                         {{"input_device_name", "Desk Mic"}, {"output_device_name", "Speakers"}}},
                        {"session_id", "chunks"},
                        {"use_v2_recorder", false}}}};
  ASSERT_EQ(tavio.call("start_recording", start, 20s)["ok"]["error"], nullptr);
  std::this_thread::sleep_for(2s);
  const auto answer = tavio.call("get_current_recording", chunk_args(false), 90s);
  const auto path = answer["ok"]["result"]["data"];
  ASSERT_TRUE(path.is_string()) << answer;
  // The bound is well under the 2 seconds slept, so it shows that the mix holds real audio without
  // testing its exact length.
  EXPECT_GT(decoded_seconds(path.get<std::string>()), 1.0);
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

}  // namespace
