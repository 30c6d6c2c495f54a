#include "app/audio/windows_audio_sessions/audio_session_processes.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/audio/linux/desktop_icon_loader.h"
#include "platform/audio/linux/proc_process_table.h"
#include "platform/audio/pulse/pulse_host.h"
#include "platform/audio/pulse/test_server_tools.h"

namespace tavio::app::audio {
namespace {

namespace tools = platform::audio::pulse::test_tools;
using namespace std::chrono_literals;

class PlayingProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tools::private_server_available()) GTEST_SKIP() << "no private PulseAudio daemon";
    sink_ = "tavio_sessions_" + std::to_string(::getpid());
    module_ = std::make_unique<tools::LoadedModule>("module-null-sink sink_name=" + sink_);
    ASSERT_TRUE(module_->loaded());
    tone_ = std::filesystem::temp_directory_path() / (sink_ + ".wav");
    tools::write_tone(tone_, 440, 30);
    // A name of our own: other tests play through paplay at the same time.
    player_name_ = "tavioplay" + std::to_string(::getpid() % 100000);
    player_ = std::filesystem::temp_directory_path() / player_name_;
    std::filesystem::remove(player_);
    std::filesystem::create_symlink("/usr/bin/paplay", player_);
  }
  void TearDown() override {
    if (!tone_.empty()) std::filesystem::remove(tone_);
    if (!player_.empty()) std::filesystem::remove(player_);
  }

  // Names of the listed entries that belong to `pids`, once every one of them is listed
  // (players need a moment to connect), or what was listed last.
  std::vector<std::string> names_for(AudioSessionProcesses& lister,
                                     const std::vector<pid_t>& pids) {
    std::vector<std::string> names;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    do {
      names.clear();
      auto list = lister.list_audio_session_processes();
      if (list) {
        for (const auto& p : *list) {
          for (pid_t pid : pids) {
            if (p.pid == static_cast<std::uint32_t>(pid)) names.push_back(p.name);
          }
        }
      }
      if (names.size() == pids.size()) break;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return names;
  }

  std::string sink_;
  std::unique_ptr<tools::LoadedModule> module_;
  std::filesystem::path tone_;
  std::string player_name_;
  std::filesystem::path player_;
};

TEST_F(PlayingProcesses, TwoPlayersAreToldApartByIdUntilOneExits) {
  AudioSessionProcesses lister(
      platform::audio::pulse::make_pulse_session_enumerator(),
      std::make_shared<platform::audio::linux_backend::ProcProcessTable>(),
      std::make_shared<platform::audio::linux_backend::DesktopIconLoader>(
          std::vector<std::filesystem::path>{}));
  tools::Player first(tone_, sink_, player_.string());
  tools::Player second(tone_, sink_, player_.string());
  ASSERT_GT(first.pid(), 0);
  ASSERT_GT(second.pid(), 0);

  auto names = names_for(lister, {first.pid(), second.pid()});
  std::sort(names.begin(), names.end());
  const std::string display = "T" + player_name_.substr(1);
  std::vector<std::string> expected = {display + " (PID " + std::to_string(first.pid()) + ")",
                                       display + " (PID " + std::to_string(second.pid()) + ")"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);

  const pid_t gone = second.pid();
  second.stop();
  EXPECT_FALSE(lister.process_is_running(static_cast<std::uint32_t>(gone)));
  EXPECT_TRUE(lister.process_is_running(static_cast<std::uint32_t>(first.pid())));
  EXPECT_EQ(names_for(lister, {first.pid()}), std::vector<std::string>{display});
  auto list = lister.list_audio_session_processes();
  ASSERT_TRUE(list);
  for (const auto& p : *list) EXPECT_NE(p.pid, static_cast<std::uint32_t>(gone));
}

}  // namespace
}  // namespace tavio::app::audio
