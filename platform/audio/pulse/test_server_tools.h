#pragma once
// Helpers for tests that run against the private PulseAudio daemon the test scripts start
// (PULSE_SERVER points at it): modules loaded for one test, `paplay` players, tone files.
// Header-only so that nothing of it lands in the production library.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace tavio::platform::audio::pulse::test_tools {

// Only the private daemon is ever touched; without it the audio tests have nothing to run on.
inline bool private_server_available() {
  const char* server = std::getenv("PULSE_SERVER");
  return server && std::string(server).starts_with("unix:");
}

inline std::optional<std::string> run(const std::string& command) {
  std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe)) out += buf;
  if (::pclose(pipe) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The lines of `text`, and the tab- or space-separated fields of one (as pactl's short lists).
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}
inline std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string field; in >> field;) out.push_back(field);
  return out;
}

// Held by tests that change the server's default devices: ctest runs tests in parallel
// processes, and the defaults are shared by all of them.
class ServerDefaultsLock {
 public:
  ServerDefaultsLock() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    const std::string path = std::string(dir && *dir ? dir : "/tmp") + "/tavio-test-defaults.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~ServerDefaultsLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  ServerDefaultsLock(const ServerDefaultsLock&) = delete;
  ServerDefaultsLock& operator=(const ServerDefaultsLock&) = delete;

 private:
  int fd_ = -1;
};

// A module loaded for the lifetime of the object.
class LoadedModule {
 public:
  explicit LoadedModule(const std::string& arguments) {
    if (auto index = run("pactl load-module " + arguments)) index_ = *index;
  }
  ~LoadedModule() { unload(); }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  bool loaded() const { return !index_.empty(); }
  void unload() {
    if (!index_.empty()) run("pactl unload-module " + index_);
    index_.clear();
  }

 private:
  std::string index_;
};

// A speaker (a null sink) and a microphone (a second null sink's monitor remapped as a source,
// so it is not a monitor itself: play into feed_sink() to be heard by it), loaded while the
// object lives. Names carry `tag` and the process id, so tests running side by side never meet.
class TestDevices {
 public:
  explicit TestDevices(const std::string& tag)
      : id_(tag + std::to_string(::getpid())),
        speaker_("module-null-sink sink_name=" + speaker_sink() +
                 " sink_properties=device.description=" + speaker_description()),
        feed_("module-null-sink sink_name=" + feed_sink()),
        mic_("module-remap-source master=" + feed_sink() + ".monitor source_name=" + mic_source() +
             " source_properties=device.description=" + mic_description()) {}

  bool loaded() const { return speaker_.loaded() && feed_.loaded() && mic_.loaded(); }
  std::string speaker_sink() const { return "tavio_spk_" + id_; }
  std::string speaker_description() const { return "Speaker" + id_; }
  std::string feed_sink() const { return "tavio_feed_" + id_; }
  std::string mic_source() const { return "tavio_mic_" + id_; }
  std::string mic_description() const { return "Mic" + id_; }

 private:
  std::string id_;
  LoadedModule speaker_;
  LoadedModule feed_;
  LoadedModule mic_;
};

// A 16-bit stereo sine file.
inline void write_tone(const std::filesystem::path& path, double frequency, double seconds,
                       std::uint32_t rate = 48000) {
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  const std::uint32_t data_bytes = frames * 4;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + data_bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(data_bytes);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<std::int16_t>(
        12000 * std::sin(2 * std::numbers::pi * frequency * i / rate));
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v));
  }
}

// A `paplay` process playing a file to a sink until it is stopped. `program` may be a link
// to paplay under another name (its name must contain "play"), so that a test's players are
// not mistaken for another test's.
class Player {
 public:
  Player(const std::filesystem::path& file, const std::string& sink,
         const std::string& program = "paplay") {
    const std::string device = "--device=" + sink;
    std::vector<std::string> args = {program, device, file.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = 0;
    }
  }
  ~Player() { stop(); }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;
  pid_t pid() const { return pid_; }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

// Power of one frequency in a mono signal (Goertzel), normalised by length.
inline double tone_power(const std::vector<float>& x, double frequency, double rate) {
  const double w = 2 * std::numbers::pi * frequency / rate;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (float v : x) {
    const double s = v + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return x.empty() ? 0 : power / (static_cast<double>(x.size()) * x.size());
}

}  // namespace tavio::platform::audio::pulse::test_tools
