// Recording on the private PulseAudio daemon while the machine is busy: the microphone's working
// file against `parecord` on the same source over the same window, with the tone fed in the
// large blocks a null sink renders at `paplay`'s default latency, and every core kept busy by
// workers of this test. TAVIO_LOAD_TEST_SECONDS sets the window (40 s unless given).

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/pulse/test_server_tools.h"
#include "testing/headless_driver.h"
#include "testing/temp_dir.h"
#include "tests/working_wav_for_test.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::HeadlessDriver;
using tavio::testing::WorkingWav;
namespace fs = std::filesystem;
namespace tools = tavio::platform::audio::pulse::test_tools;

double window_seconds() {
  const char* given = std::getenv("TAVIO_LOAD_TEST_SECONDS");
  const double secs = given ? std::atof(given) : 0;
  return secs > 0 ? secs : 40;
}

// A busy loop on every core until the object goes.
class CpuLoad {
 public:
  CpuLoad() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i) {
      workers_.emplace_back([this] {
        volatile double x = 1;
        while (!stop_.load(std::memory_order_relaxed)) {
          for (int k = 0; k < 10000; ++k) x = x * 1.0000001 + 1e-9;
        }
      });
    }
  }
  ~CpuLoad() {
    stop_ = true;
    for (auto& worker : workers_) worker.join();
  }
  CpuLoad(const CpuLoad&) = delete;
  CpuLoad& operator=(const CpuLoad&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

// `parecord` on a source into a WAV file, as the reference of what the server delivered.
class Parecord {
 public:
  Parecord(const std::string& source, const fs::path& file) {
    std::vector<std::string> args = {"parecord",     "--device=" + source, "--format=float32le",
                                     "--rate=48000", "--channels=2",       "--file-format=wav",
                                     file.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "parecord", nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
  }
  ~Parecord() { stop(); }
  Parecord(const Parecord&) = delete;
  Parecord& operator=(const Parecord&) = delete;
  bool running() const { return pid_ > 0; }
  // Ends it with its file complete.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGINT);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

// The fed signal: a sine whose frequency rises steadily, so the frequency heard in a stretch of
// a recording tells which moment of the feed it is.
constexpr double kSweepFrom = 300;  // Hz at the feed's start
constexpr double kSweepRate = 20;   // Hz per second

void write_sweep(const fs::path& path, double seconds) {
  constexpr std::uint32_t kRate = 48000;
  const auto frames = static_cast<std::uint32_t>(seconds * kRate);
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + frames * 4);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(kRate);
  u32(kRate * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(frames * 4);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double phase = 2 * M_PI * (kSweepFrom * t + kSweepRate * t * t / 2);
    const auto v = static_cast<std::int16_t>(12000 * std::sin(phase));
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v));
  }
}

// The moment of the feed (s) heard in the second of `wav` from `at` (s): its frequency, counted
// by rising zero crossings.
double feed_time_at(const WorkingWav& wav, double at) {
  const auto from = static_cast<std::size_t>(at * wav.sample_rate);
  const auto to = std::min(wav.mono.size(), from + wav.sample_rate);
  // Crossings interpolated between samples, so a second gives the frequency to a fraction of Hz.
  std::optional<double> first, last;
  int rising = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (wav.mono[i - 1] < 0 && wav.mono[i] >= 0) {
      const double x = (i - 1) + wav.mono[i - 1] / (wav.mono[i - 1] - wav.mono[i]);
      if (!first) first = x;
      last = x;
      ++rising;
    }
  }
  if (rising < 2) return -1;
  const double frequency = (rising - 1) / ((*last - *first) / wav.sample_rate);
  return (frequency - kSweepFrom) / kSweepRate;
}

struct Coverage {
  double file_span = 0;  // s of file between the two measured seconds
  double feed_span = 0;  // s of the feed they are apart
  double kept() const { return feed_span > 0 ? file_span / feed_span : 0; }
};

// How much of the feed between its second second and its last but one the file holds.
Coverage coverage(const WorkingWav& wav) {
  const double start = 1, end = wav.seconds() - 2;
  if (end <= start) return {};
  return {end - start, feed_time_at(wav, end) - feed_time_at(wav, start)};
}

struct Gaps {
  double longest = 0;  // s
  int count = 0;       // longer than 20 ms
};

// Stretches where the signal is missing between its first and last appearance, found by the
// energy of 5 ms windows.
Gaps silent_gaps(const WorkingWav& wav) {
  const std::size_t window = wav.sample_rate / 200;
  std::vector<bool> heard;
  for (std::size_t at = 0; window > 0 && at + window <= wav.mono.size(); at += window) {
    double sum = 0;
    for (std::size_t i = at; i < at + window; ++i) sum += wav.mono[i] * wav.mono[i];
    heard.push_back(std::sqrt(sum / window) > 0.05);
  }
  const auto first = std::find(heard.begin(), heard.end(), true);
  const auto last = std::find(heard.rbegin(), heard.rend(), true).base();
  Gaps gaps;
  int run = 0;
  for (auto it = first; it < last; ++it) {
    run = *it ? 0 : run + 1;
    if (run == 5) ++gaps.count;  // past 20 ms
    gaps.longest = std::max(gaps.longest, run * 0.005);
  }
  return gaps;
}

json start_params(const std::string& input, const std::string& output) {
  return {{"params",
           {{"recording_devices", {{"input_device_name", input}, {"output_device_name", output}}},
            {"session_id", "load-session"},
            {"use_v2_recorder", true}}}};
}

TEST(RecordingUnderLoad, TheMicrophoneFileHoldsWhatParecordHearsWithoutGaps) {
  if (!tools::private_server_available()) GTEST_SKIP() << "no private PulseAudio daemon";
  const double secs = window_seconds();
  tools::TestDevices devices("Load");
  ASSERT_TRUE(devices.loaded());
  tavio::testing::TempDir dir;
  write_sweep(dir / "sweep.wav", secs + 30);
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
  const Gaps mic_gaps = silent_gaps(mic), reference_gaps = silent_gaps(heard);
  const Coverage mic_kept = coverage(mic), reference_kept = coverage(heard);
  // The figures of this run, for comparisons across runs and machines.
  std::cout << "window " << secs << " s under load on " << std::thread::hardware_concurrency()
            << " cores: microphone file " << mic.seconds() << " s holding " << 100 * mic_kept.kept()
            << " % of the feed it spans; parecord " << heard.seconds() << " s holding "
            << 100 * reference_kept.kept() << " %; longest gap " << mic_gaps.longest * 1000
            << " ms (parecord " << reference_gaps.longest * 1000 << " ms)\n";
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
}

}  // namespace
