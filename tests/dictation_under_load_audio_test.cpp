// Dictating on the private PulseAudio daemon while the machine is busy: the audio the dictation
// sends to the transcription service (its chunks joined) against `parecord` on the same source
// over the same window, with the sweep fed in the large blocks a null sink renders at
// `paplay`'s default latency and every core kept busy by workers of this test. The dictation is
// started by the hot key on the test display and lasts past the chunk timer's first drain, so
// the join between two chunks is measured too.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "platform/audio/pulse/test_server_tools.h"
#include "testing/headless_driver.h"
#include "testing/local_http_server.h"
#include "testing/temp_dir.h"
#include "tests/sweep_measures_for_test.h"
#include "tests/working_wav_for_test.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::CpuLoad;
using tavio::testing::HeadlessDriver;
using tavio::testing::Parecord;
using tavio::testing::WorkingWav;
namespace tools = tavio::platform::audio::pulse::test_tools;

// The chunk timer drains every 45 s: a longer dictation is sent in two chunks at least.
constexpr double kShortestDictation = 50;

json dictation_config(const std::string& base_url) {
  return {{"transcriptionBaseUrl", base_url},
          {"authToken", "tok-load"},
          {"languages", {"en"}},
          {"country", nullptr},
          {"userContext",
           {{"date_format", "DD/MM/YYYY"},
            {"spelling_preference", "en-GB"},
            {"output_language_code", "en"},
            {"clinician_title", "Dr"},
            {"clinician_firstname", "Jane"},
            {"clinician_surname", "Roe"}}}};
}

bool stderr_mentions(const HeadlessDriver& tavio, std::string_view text,
                     std::chrono::milliseconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (tavio.stderr_text().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The uploaded WAV chunks in the order of their index, joined into one recording; empty when
// their formats differ.
WorkingWav joined_uploads(const std::vector<tavio::testing::RecordedRequest>& requests,
                          std::size_t& chunks) {
  std::map<int, WorkingWav> by_index;
  for (const auto& request : requests) {
    if (request.method != "POST") continue;
    const auto* file = request.part("file");
    const auto* index = request.part("chunk_index");
    if (!file || !index) continue;
    by_index[std::atoi(index->content.c_str())] = tavio::testing::parse_working_wav(file->content);
  }
  chunks = by_index.size();
  WorkingWav joined;
  for (auto& [index, chunk] : by_index) {
    if (joined.sample_rate == 0) {
      joined.sample_rate = chunk.sample_rate;
      joined.channels = chunk.channels;
    }
    if (chunk.sample_rate != joined.sample_rate) return {};
    joined.mono.insert(joined.mono.end(), chunk.mono.begin(), chunk.mono.end());
  }
  return joined;
}

TEST(DictationUnderLoad, TheDictationsAudioHoldsWhatParecordHearsWithoutGaps) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display for the hot key";
  if (!tools::private_server_available()) GTEST_SKIP() << "no private PulseAudio daemon";
  const double secs = std::max(tavio::testing::load_window_seconds(), kShortestDictation);
  tools::TestDevices devices("Dict");
  ASSERT_TRUE(devices.loaded());
  tavio::testing::TempDir dir;
  tavio::testing::write_sweep(dir / "sweep.wav", secs + 40);
  // Default latency: the feed sink renders in large blocks, the bursts a loaded server delivers.
  tools::Player player(dir / "sweep.wav", devices.feed_sink());

  tavio::testing::LocalHttpServer server(tavio::testing::LocalHttpServer::Scheme::https);
  server.on("POST", "/transcribe-chunk-dictation",
            tavio::testing::ScriptedResponse::json(R"({"text":"sweep"})"));
  HeadlessDriver tavio({.env = {{"TAVIO_API_CA_FILE", server.ca_file().string()}},
                        .unset_env = {"TAVIO_PLATFORM", "TAVIO_SIM_AUDIO"}});
  ASSERT_EQ(
      tavio.call("dictation_set_config", dictation_config(server.base_url())).value("ok", json(1)),
      nullptr);
  ASSERT_EQ(tavio.call("dictation_set_input_device", {{"deviceName", devices.mic_description()}})
                .value("ok", json(1)),
            nullptr);
  ASSERT_EQ(tavio.call("dictation_set_enabled", {{"enabled", true}}).value("ok", json(1)), nullptr);
  ASSERT_TRUE(stderr_mentions(tavio, "[Dictation] Audio prime complete")) << tavio.stderr_text();
  ASSERT_TRUE(stderr_mentions(tavio, "[Dictation] Hook thread: entering message pump loop"));
  ASSERT_EQ(tavio.call("widget_content_ready").value("ok", json(1)), nullptr);

  std::optional<CpuLoad> load(std::in_place);
  Parecord reference(devices.mic_source(), dir / "parecord.wav");
  ASSERT_TRUE(reference.running());
  // Tapped twice: hands-free until stopped.
  ASSERT_EQ(std::system("xdotool keydown Control_R sleep 0.05 keyup Control_R sleep 0.05 "
                        "keydown Control_R sleep 0.05 keyup Control_R"),
            0);
  const auto started = tavio.wait_event("dictation:start", 30s);
  ASSERT_EQ(started.value("recordingStarted", false), true) << started;
  EXPECT_FALSE(tavio.wait_event("dictation:handsfree-start", 10s).is_null());
  std::this_thread::sleep_for(std::chrono::duration<double>(secs));
  const auto stopped = tavio.call("dictation_stop", json::object(), 120s);
  reference.stop();
  load.reset();
  EXPECT_EQ(stopped.value("ok", json()).value("type", ""), "success") << stopped;

  const auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_NE(exit.stderr_text.find("Recording started on device: " + devices.mic_description()),
            std::string::npos)
      << "the dictation records the chosen microphone";
  std::size_t chunks = 0;
  const WorkingWav dictated = joined_uploads(server.requests(), chunks);
  const WorkingWav heard = tavio::testing::read_working_wav(dir / "parecord.wav");
  const auto dictated_gaps = tavio::testing::silent_gaps(dictated),
             reference_gaps = tavio::testing::silent_gaps(heard);
  const auto dictated_kept = tavio::testing::coverage(dictated),
             reference_kept = tavio::testing::coverage(heard);
  const double dictated_skip = tavio::testing::longest_skip(dictated),
               reference_skip = tavio::testing::longest_skip(heard);
  // The figures of this run, for comparisons across runs and machines.
  std::cout << "dictation of " << secs << " s under load on " << std::thread::hardware_concurrency()
            << " cores: " << chunks << " chunks, " << dictated.seconds() << " s at "
            << dictated.sample_rate << " Hz holding " << 100 * dictated_kept.kept()
            << " % of the feed it spans; parecord " << heard.seconds() << " s holding "
            << 100 * reference_kept.kept() << " %; longest gap " << dictated_gaps.longest * 1000
            << " ms (parecord " << reference_gaps.longest * 1000 << " ms); longest skip "
            << dictated_skip * 1000 << " ms (parecord " << reference_skip * 1000 << " ms)\n";
  for (const char* line : {"[DictationRecorder] Captured ", "audio chunks were lost"}) {
    const auto at = exit.stderr_text.find(line);
    if (at != std::string::npos) {
      std::cout << exit.stderr_text.substr(at, exit.stderr_text.find('\n', at) - at) << "\n";
    }
  }
  EXPECT_GE(chunks, 2u) << "the chunk timer drained the dictation on the way";
  ASSERT_GT(heard.seconds(), secs * 0.9);
  ASSERT_GT(dictated.seconds(), secs * 0.5);
  EXPECT_GE(dictated_kept.kept(), 0.98 * reference_kept.kept());
  EXPECT_LE(dictated_gaps.longest, 0.020) << dictated_gaps.count << " gaps over 20 ms";
  EXPECT_LE(dictated_skip, 0.020) << "audio dropped without silence in its place (at a chunk's "
                                     "join, say)";
}

}  // namespace
