#pragma once
// What the tests that record under load share: the rising sweep fed into the test microphone,
// how much of it a recording holds and where it has gaps, `parecord` on the same source as the
// reference of what the server delivered, and a busy worker on every core.
// TAVIO_LOAD_TEST_SECONDS sets the recording window (40 s unless given).

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/working_wav_for_test.h"

extern char** environ;

namespace tavio::testing {

inline double load_window_seconds() {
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
  Parecord(const std::string& source, const std::filesystem::path& file) {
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
inline constexpr double kSweepFrom = 300;  // Hz at the feed's start
inline constexpr double kSweepRate = 20;   // Hz per second

inline void write_sweep(const std::filesystem::path& path, double seconds) {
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

// The moment of the feed (s) heard in the `length` seconds of `wav` from `at` (s), at their
// middle: their frequency, counted by rising zero crossings.
inline double feed_time_at(const WorkingWav& wav, double at, double length = 1) {
  const auto from = static_cast<std::size_t>(at * wav.sample_rate);
  const auto to =
      std::min(wav.mono.size(), from + static_cast<std::size_t>(length * wav.sample_rate));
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
inline Coverage coverage(const WorkingWav& wav) {
  const double start = 1, end = wav.seconds() - 2;
  if (end <= start) return {};
  return {end - start, feed_time_at(wav, end) - feed_time_at(wav, start)};
}

struct Gaps {
  double longest = 0;  // s
  int count = 0;       // longer than 20 ms
};

// Whether each 5 ms of `wav` holds the signal (by its energy).
inline std::vector<bool> heard_windows(const WorkingWav& wav) {
  const std::size_t window = wav.sample_rate / 200;
  std::vector<bool> heard;
  for (std::size_t at = 0; window > 0 && at + window <= wav.mono.size(); at += window) {
    double sum = 0;
    for (std::size_t i = at; i < at + window; ++i) sum += wav.mono[i] * wav.mono[i];
    heard.push_back(std::sqrt(sum / window) > 0.05);
  }
  return heard;
}

// Stretches where the signal is missing between its first and last appearance, found by the
// energy of 5 ms windows: audio lost and filled with silence.
inline Gaps silent_gaps(const WorkingWav& wav) {
  const std::vector<bool> heard = heard_windows(wav);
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

// The longest stretch of the feed missing from `wav` with nothing in its place (audio dropped
// rather than filled with silence), in s: how much further the feed moved than the file between
// two neighbouring quarter seconds. Stretches next to silence are left to silent_gaps().
inline double longest_skip(const WorkingWav& wav) {
  constexpr double kStep = 0.25;
  const std::vector<bool> heard = heard_windows(wav);
  auto audible = [&](double at) {
    const auto from = static_cast<std::size_t>(at * 200);
    const auto to = std::min(heard.size(), static_cast<std::size_t>((at + kStep) * 200));
    return from < to &&
           std::all_of(heard.begin() + static_cast<std::ptrdiff_t>(from),
                       heard.begin() + static_cast<std::ptrdiff_t>(to), [](bool h) { return h; });
  };
  double longest = 0;
  std::optional<double> previous;
  for (double at = 1; at + kStep <= wav.seconds() - 1; at += kStep) {
    const double now = audible(at) ? feed_time_at(wav, at, kStep) : -1;
    if (now < 0) {
      previous.reset();
      continue;
    }
    if (previous) longest = std::max(longest, now - *previous - kStep);
    previous = now;
  }
  return longest;
}

}  // namespace tavio::testing
