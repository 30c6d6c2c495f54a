// Per-process loopback on the private PulseAudio daemon: the capture of a process records
// what its child plays, and nothing of a player outside its tree on the same device.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "app/audio/record/producers/process_loopback/process_loopback_capture.h"
#include "platform/audio/linux/proc_process_table.h"
#include "platform/audio/pulse/pulse_process_loopback.h"
#include "platform/audio/pulse/test_server_tools.h"
#include "testing/temp_dir.h"

namespace tavio::app::audio {
namespace {

using namespace std::chrono_literals;
namespace tools = platform::audio::pulse::test_tools;

// A shell that plays the file through a child of its own (the shell stays the parent).
class ShellParent {
 public:
  // The trailing "; true" gives the shell something left to do after paplay, so it cannot replace
  // itself with the player and the sound really comes from a child process.
  ShellParent(const std::filesystem::path& file, const std::string& sink) {
    std::string script = "paplay --device=" + sink + " '" + file.string() + "'; true";
    std::vector<std::string> args = {"sh", "-c", script};
    // These pointers refer into the strings of args, which must stay unchanged until the spawn;
    // the closing null pointer marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 puts the shell in a new process group whose id is its own pid, which paplay
    // inherits. The destructor can then signal both through the negative pid.
    posix_spawnattr_setpgroup(&attr, 0);
    if (::posix_spawnp(&pid_, "sh", nullptr, &attr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawnattr_destroy(&attr);
  }
  // The check matters because a pid of 0 would make kill signal the test's own process group.
  // Waiting afterwards reaps the shell, so no zombie is left behind.
  ~ShellParent() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

// Samples are interleaved left then right, so every second one is taken; {L0, R0, L1, R1} gives
// {L0, L1}.
std::vector<float> left_channel(const std::vector<Frame>& frames) {
  std::vector<float> out;
  for (const auto& frame : frames) {
    for (std::size_t i = 0; i + 1 < frame.size(); i += 2) out.push_back(frame[i]);
  }
  return out;
}

TEST(ProcessLoopbackOnPulse, RecordsTheTargetsChildAndNotAnUnrelatedPlayer) {
  if (!tools::private_server_available()) GTEST_SKIP() << "no private PulseAudio daemon";
  tools::TestDevices devices("ProcLoop");
  ASSERT_TRUE(devices.loaded());
  testing::TempDir dir;
  const auto target_tone = dir.path() / "target.wav";
  const auto other_tone = dir.path() / "other.wav";
  // Two clearly different tones on the same sink let the power at 440 and at 1000 tell whose sound
  // was recorded.
  tools::write_tone(target_tone, 440, 20);
  tools::write_tone(other_tone, 1000, 20);

  ShellParent target(target_tone, devices.speaker_sink());
  ASSERT_GT(target.pid(), 0);
  tools::Player unrelated(other_tone, devices.speaker_sink());
  ASSERT_GT(unrelated.pid(), 0);
  // The start time the process list would have shown.
  platform::audio::linux_backend::ProcProcessTable table;
  auto stat = table.stat(static_cast<std::uint32_t>(target.pid()));
  ASSERT_TRUE(stat);

  auto [frame_tx, frame_rx] = runtime::mpsc::channel<Frame>(1024);
  auto running = std::make_shared<std::atomic<bool>>(true);
  LoopbackCaptureContext context{static_cast<std::uint32_t>(target.pid()),
                                 stat->start_time,
                                 std::make_shared<platform::audio::pulse::PulseProcessLoopbackClient>(),
                                 running,
                                 std::move(frame_tx),
                                 std::make_shared<WriterStats>(),
                                 std::make_shared<IntegrityMonitor>(IntegrityConfig{}),
                                 nullptr,
                                 std::make_shared<std::atomic<bool>>(false)};
  // Written by the capture thread and read here only after the join, so it needs no lock.
  std::expected<void, RecordError> result;
  std::thread capture([&] { result = process_loopback_capture(std::move(context)); });

  std::vector<Frame> frames;
  bool heard = false;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!heard && std::chrono::steady_clock::now() < deadline) {
    auto frame = frame_rx.recv_blocking(1s);
    if (!frame) continue;
    frames.push_back(std::move(*frame));
    auto mono = left_channel(frames);
    // Waits for 48000 samples per channel, one second at 48 kHz or 50 chunks of 960 frames, then
    // judges only the last 24000, so silence before the player starts does not hide the tone.
    if (mono.size() >= 48000) {
      std::vector<float> tail(mono.end() - 24000, mono.end());
      heard = tools::tone_power(tail, 440, 48000) > 0.01;
    }
  }
  // The flag must be cleared before the join, since it is what ends the capture loop. Both come
  // before the assertions because a failed ASSERT returns at once, and destroying a thread that is
  // still joinable terminates the program.
  running->store(false);
  capture.join();
  ASSERT_TRUE(result) << result.error().message();
  // Also guards the tail below: having heard the tone means at least 48000 samples are there, so
  // stepping back 24000 stays in range.
  ASSERT_TRUE(heard);
  auto mono = left_channel(frames);
  std::vector<float> tail(mono.end() - 24000, mono.end());
  EXPECT_GT(tools::tone_power(tail, 440, 48000), 100 * tools::tone_power(tail, 1000, 48000));
  // A partly filled chunk is never sent, so each received frame has the full size.
  for (const auto& frame : frames) EXPECT_EQ(frame.size(), kLoopbackChunkSamples);
}

TEST(ProcessLoopbackOnPulse, AReusedOrEndedProcessIdIsRefused) {
  if (!tools::private_server_available()) GTEST_SKIP() << "no private PulseAudio daemon";
  platform::audio::pulse::PulseProcessLoopbackClient client;
  platform::audio::linux_backend::ProcProcessTable table;
  const auto self = static_cast<std::uint32_t>(::getpid());
  auto stat = table.stat(self);
  ASSERT_TRUE(stat);
  // The right pid with a start time one off stands for a pid that has been handed to another
  // process.
  auto reused = client.open({self, stat->start_time + 1, 1s});
  ASSERT_FALSE(reused);
  EXPECT_EQ(reused.error().stage, platform::audio::LoopbackSetupStage::activation);
  EXPECT_EQ(reused.error().text,
            "process " + std::to_string(self) + " is no longer the process that was chosen");
  // The same client accepts the true pair, which shows that the start time alone caused the
  // refusal above.
  EXPECT_TRUE(client.open({self, stat->start_time, 1s}));
  // 0x7ffffffe is 2147483646, far above the highest pid Linux hands out, and with no start time
  // given only the process's existence can be at issue.
  auto gone = client.open({0x7ffffffe, std::nullopt, 1s});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, "process 2147483646 is not running");
}

}  // namespace
}  // namespace tavio::app::audio
