// The real program's reading of the simulated recorder's description (TAVIO_SIM_RECORDER):
// lengths and counts no recorder holds are refused at once by name, and the ffmpeg that makes a
// recording's audio ends with a program killed while it works.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/eventually.h"
#include "testing/headless_driver.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tavio::testing::HeadlessDriver;
namespace fs = std::filesystem;

HeadlessDriver start_with(const fs::path& description) {
  return HeadlessDriver(
      {.env = {{"TAVIO_PLATFORM", "sim"}, {"TAVIO_SIM_RECORDER", description.string()}}});
}

TEST(RecorderDescriptionBlackBox, LengthsAndCountsNoRecorderHoldsAreRefusedAtOnceByName) {
  tavio::testing::TempDir dir;
  struct Case {
    std::string description;
    std::string refusal;
  };
  const Case cases[] = {
      // ffmpeg's tone of length 0 never ends; 1e300 overflowed the time limit's arithmetic.
      {R"({"files": [{"directory": "20240105", "name": "REC0001.mp3", "seconds": 0}]})",
       "files[0].seconds: must be 0.001 to 86400"},
      {R"({"files": [{"directory": "20240105", "name": "REC0001.mp3", "seconds": 1e300}]})",
       "files[0].seconds: must be 0.001 to 86400"},
      // Wrapped to 2,147,483,647 chunks, each made by ffmpeg.
      {R"({"sessions": [{"date": "2024-01-05", "id": "20240105_093000",
                         "chunks": -2147483649}]})",
       "sessions[0].chunks: wrong type or range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto tavio = start_with(dir.write_file("recorder.json", c.description));
    const std::string line = "[BLE] sim recorder not loaded: " + c.refusal;
    EXPECT_TRUE(tavio::testing::eventually(
        [&] { return tavio.stderr_text().find(line) != std::string::npos; }, 15s))
        << tavio.stderr_text();
    EXPECT_EQ(tavio.finish().exit_code, 0);
  }
}

// Process ids of this process's children (the programs the drivers started).
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid …": the name may hold blanks, so read after its last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// The program's arguments, its name first.
std::vector<std::string> command_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

// Running, as opposed to gone or a zombie no one reaped yet.
bool is_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(RecorderDescriptionBlackBox, TheFfmpegMakingARecordingEndsWithAKilledProgram) {
  tavio::testing::TempDir dir;
  // A day of audio keeps ffmpeg busy for a long while.
  const auto description = dir.write_file(
      "recorder.json",
      R"({"files": [{"directory": "20240105", "name": "REC0001.mp3", "seconds": 86400}]})");
  auto tavio = start_with(description);
  std::optional<pid_t> ffmpeg;
  ASSERT_TRUE(tavio::testing::eventually(
      [&] {
        for (const pid_t program : children_of(::getpid())) {
          for (const pid_t child : children_of(program)) {
            const auto args = command_of(child);
            if (!args.empty() && fs::path(args[0]).filename() == "ffmpeg") ffmpeg = child;
          }
        }
        return ffmpeg.has_value();
      },
      30s, 20ms))
      << tavio.stderr_text();
  // Its output file, for the clean-up the killed program cannot do.
  const auto args = command_of(*ffmpeg);
  const fs::path output = args.empty() ? fs::path() : fs::path(args.back());
  EXPECT_EQ(tavio.kill().exit_code, 128 + SIGKILL);
  EXPECT_TRUE(tavio::testing::eventually([&] { return !is_running(*ffmpeg); }, 5s))
      << "ffmpeg " << *ffmpeg << " outlived the killed program";
  if (is_running(*ffmpeg)) ::kill(*ffmpeg, SIGKILL);
  if (output.filename() == "tone.mp3") fs::remove_all(output.parent_path());
}

}  // namespace
