#include <gtest/gtest.h>

#include "app/audio/capture_devices/recording_device_list.h"
#include "app/audio/capture_devices/system_default_device.h"
#include "platform/audio/linux/desktop_icon_loader.h"
#include "platform/audio/linux/proc_process_table.h"
#include "platform/audio/pulse/pulse_host.h"
#include "platform/audio/pulse/test_server_tools.h"

namespace tavio::app::audio {
namespace {

namespace tools = platform::audio::pulse::test_tools;

std::optional<AudioDeviceInfo> entry(const std::vector<AudioDeviceInfo>& list,
                                     const std::string& name) {
  for (const auto& e : list) {
    if (e.name == name) return e;
  }
  return std::nullopt;
}

TEST(DeviceListOnTheServer, DescriptionsDefaultsAndTheirResolution) {
  if (!tools::private_server_available()) GTEST_SKIP() << "no private PulseAudio daemon";
  tools::TestDevices test_devices("List");
  ASSERT_TRUE(test_devices.loaded());
  const std::string mic_name = test_devices.mic_description();
  const std::string speaker_name = test_devices.speaker_description();
  tools::ServerDefaultsLock defaults_lock;
  ASSERT_TRUE(tools::run("pactl set-default-sink " + test_devices.speaker_sink()));
  ASSERT_TRUE(tools::run("pactl set-default-source " + test_devices.mic_source()));

  auto host = platform::audio::pulse::make_pulse_host();
  RecordingDeviceList list(
      host, std::make_shared<AudioSessionProcesses>(
                platform::audio::pulse::make_pulse_session_enumerator(),
                std::make_shared<platform::audio::linux_backend::ProcProcessTable>(),
                std::make_shared<platform::audio::linux_backend::DesktopIconLoader>(
                    std::vector<std::filesystem::path>{})));
  auto devices = list.enumerate_recording_devices();
  auto mic_entry = entry(devices.input_devices, mic_name);
  auto speaker_entry = entry(devices.output_devices, speaker_name);
  ASSERT_TRUE(mic_entry);
  ASSERT_TRUE(speaker_entry);
  EXPECT_TRUE(mic_entry->is_default);
  EXPECT_TRUE(speaker_entry->is_default);
  EXPECT_EQ(resolve_system_default_device(*host, "__SYSTEM_DEFAULT__", false),
            speaker_name);
  EXPECT_EQ(resolve_system_default_device(*host, "__SYSTEM_DEFAULT__", true), mic_name);

  ASSERT_TRUE(tools::run("pactl set-default-sink tavio_null"));
  devices = list.enumerate_recording_devices();
  EXPECT_FALSE(entry(devices.output_devices, speaker_name)->is_default);
  EXPECT_NE(resolve_system_default_device(*host, "__SYSTEM_DEFAULT__", false),
            speaker_name);
}

}  // namespace
}  // namespace tavio::app::audio
