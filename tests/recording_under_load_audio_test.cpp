// Recording on the private PulseAudio daemon while the machine is busy: the microphone's working
// file against `parecord` on the same source over the same window, with the tone fed in the
// large blocks a null sink renders at `paplay`'s default latency, and every core kept busy by
// workers of this test. TAVIO_LOAD_TEST_SECONDS sets the window (40 s unless given).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "platform/audio/pulse/test_server_tools.h"
#include "testing/headless_driver.h"
#include "testing/temp_dir.h"
#include "tests/sweep_measures_for_test.h"
#include "tests/working_wav_for_test.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::Coverage;
using tavio::testing::CpuLoad;
using tavio::testing::Gaps;
using tavio::testing::HeadlessDriver;
using tavio::testing::Parecord;
namespace tools = tavio::platform::audio::pulse::test_tools;

json start_params(const std::string& input, const std::string& output) {
  return {{"params",
           {{"recording_devices", {{"input_device_name", input}, {"output_device_name", output}}},
            {"session_id", "load-session"},
            {"use_v2_recorder", true}}}};
}

TEST(RecordingUnderLoad, TheMicrophoneFileHoldsWhatParecordHearsWithoutGaps) {
  if (!tools::private_server_available()) GTEST_SKIP() << "no private PulseAudio daemon";
  const double secs = tavio::testing::load_window_seconds();
  tools::TestDevices devices("Load");
  ASSERT_TRUE(devices.loaded());
  tavio::testing::TempDir dir;
  tavio::testing::write_sweep(dir / "sweep.wav", secs + 30);
  // Default latency: the feed sink renders in large blocks, the bursts a loaded server delivers.
  tools::Player player(dir / "sweep.wav", devices.feed_sink());
  std::this_thread::sleep_for(1s);  // the sinks wake up

  HeadlessDriver tavio({.unset_env = {"TAVIO_PLATFORM", "TAVIO_SIM_AUDIO"}});
  std::optional<CpuLoad> load(std::in_place);
  Parecord reference(devices.mic_source(), dir / "parecord.wav");
  ASSERT_TRUE(reference.running());
  const auto started =
      tavio.call("start_recording",
                 start_params(devices.mic_description(), devices.speaker_description()), 60s);
  ASSERT_TRUE(started.value("ok", json())["error"].is_null()) << started;
  std::this_thread::sleep_for(std::chrono::duration<double>(secs));
  const auto stopped = tavio.call("stop_recording", {{"params", {{"use_v2_recorder", true}}}}, 60s);
  reference.stop();
  load.reset();
  ASSERT_TRUE(stopped.value("ok", json())["error"].is_null()) << stopped;

  const auto mic = tavio::testing::read_working_wav(
      tavio.home() / ".local/share/Tavio_data/tmp/microphone_recorded.wav");
  const auto heard = tavio::testing::read_working_wav(dir / "parecord.wav");
  const auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0);
  const Gaps mic_gaps = tavio::testing::silent_gaps(mic),
             reference_gaps = tavio::testing::silent_gaps(heard);
  const Coverage mic_kept = tavio::testing::coverage(mic),
                 reference_kept = tavio::testing::coverage(heard);
  const double mic_skip = tavio::testing::longest_skip(mic),
               reference_skip = tavio::testing::longest_skip(heard);
  // The figures of this run, for comparisons across runs and machines.
  std::cout << "window " << secs << " s under load on " << std::thread::hardware_concurrency()
            << " cores: microphone file " << mic.seconds() << " s holding " << 100 * mic_kept.kept()
            << " % of the feed it spans; parecord " << heard.seconds() << " s holding "
            << 100 * reference_kept.kept() << " %; longest gap " << mic_gaps.longest * 1000
            << " ms (parecord " << reference_gaps.longest * 1000 << " ms); longest skip "
            << mic_skip * 1000 << " ms (parecord " << reference_skip * 1000 << " ms)\n";
  const auto end_line = exit.stderr_text.find("Capture of '" + devices.mic_description());
  if (end_line != std::string::npos) {
    std::cout << exit.stderr_text.substr(end_line, exit.stderr_text.find('\n', end_line) - end_line)
              << "\n";
  }
  EXPECT_NE(end_line, std::string::npos) << "the capture's end line names what it delivered";
  ASSERT_GT(heard.seconds(), secs * 0.9);
  ASSERT_GT(mic.seconds(), secs * 0.5);
  EXPECT_GE(mic_kept.kept(), 0.98 * reference_kept.kept());
  EXPECT_LE(mic_gaps.longest, 0.020) << mic_gaps.count << " gaps over 20 ms";
  EXPECT_LE(mic_skip, 0.020) << "audio dropped without silence in its place";
}

}  // namespace
