/*
 * Checks the placeholder lookup against a simulated host with one default device in each
 * direction. The fixture captures the log, because the result alone cannot tell a missing device
 * from an unreadable name: both give nothing.
 */
#include "app/audio/capture_devices/system_default_device.h"

#include <gtest/gtest.h>

#include "platform/audio/sim/sim_host.h"
#include "testing/log_capture.h"

namespace tavio::app::audio {
namespace {

using platform::audio::AudioError;
using platform::audio::sim::SimHost;

class SystemDefaultDevice : public ::testing::Test {
 protected:
  SystemDefaultDevice() {
    mic = host.add_input_device("USB Mic");
    speakers = host.add_output_device("Speakers");
    host.set_default_input(mic);
    host.set_default_output(speakers);
  }
  // Filters by log target, so the comparisons cover the resolver's own lines and their order.
  std::vector<std::string> lines() { return logs.messages_for("app::audio::capture_devices"); }

  SimHost host;
  std::shared_ptr<platform::audio::sim::SimDevice> mic;
  std::shared_ptr<platform::audio::sim::SimDevice> speakers;
  testing::LogCapture logs;
};

TEST_F(SystemDefaultDevice, PlaceholderResolvesPerDirectionWithOneInfoLine) {
  EXPECT_EQ(resolve_system_default_device(host, "__SYSTEM_DEFAULT__", true), "USB Mic");
  EXPECT_EQ(resolve_system_default_device(host, "__SYSTEM_DEFAULT__", false), "Speakers");
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "Resolved System Default input device to: USB Mic",
                         "Resolved System Default output device to: Speakers"}));
}

TEST_F(SystemDefaultDevice, OtherNamesPassThroughUnchangedAndUnlogged) {
  // Near misses of the placeholder: wrong case, a blank before, a blank after. The empty name must
  // come back as an empty string, which differs from no value.
  for (const char* name : {"__system_default__", " __SYSTEM_DEFAULT__", "__SYSTEM_DEFAULT__ ",
                           "", "__PROCESS__:1234", "Speakers"}) {
    EXPECT_EQ(resolve_system_default_device(host, name, false), std::optional<std::string>(name))
        << name;
  }
  EXPECT_TRUE(lines().empty());
}

TEST_F(SystemDefaultDevice, NoDefaultDeviceGivesNothingAndAWarning) {
  // Removing the device leaves the host without a default output, while the input side still has
  // one.
  host.remove_device(speakers);
  EXPECT_EQ(resolve_system_default_device(host, "__SYSTEM_DEFAULT__", false), std::nullopt);
  // Uses the full records here because the level is checked too, not just the text.
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].level, log::Level::warn);
  EXPECT_EQ(logs.records()[0].message, "No default output device available");
}

TEST_F(SystemDefaultDevice, UnreadableNameGivesNothingAndTheDeviceError) {
  // The device remains the default input; just its name lookup fails, which reaches the second
  // warning.
  mic->set_name(std::unexpected(AudioError::backend("property store refused")));
  EXPECT_EQ(resolve_system_default_device(host, "__SYSTEM_DEFAULT__", true), std::nullopt);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "Failed to get default input device name: A backend-specific error has "
                         "occurred: property store refused"}));
}

}  // namespace
}  // namespace tavio::app::audio
