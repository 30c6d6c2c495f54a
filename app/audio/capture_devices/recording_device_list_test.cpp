#include "app/audio/capture_devices/recording_device_list.h"

#include <gtest/gtest.h>

#include "platform/audio/sim/sim_host.h"
#include "platform/audio/sim/sim_sessions.h"
#include "testing/log_capture.h"

namespace tavio::app::audio {
namespace {

using platform::audio::AudioError;
using platform::audio::AudioSession;
using platform::audio::SessionEnumerationFailure;
using platform::audio::SessionState;
namespace sim = platform::audio::sim;

constexpr const char* kTarget = "app::audio::capture_devices";

class DeviceList : public ::testing::Test {
 protected:
  DeviceList()
      : host(std::make_shared<sim::SimHost>()),
        sessions(std::make_shared<sim::SimAudioSessionEnumerator>()),
        table(std::make_shared<sim::SimProcessTable>()),
        processes(std::make_shared<AudioSessionProcesses>(
            sessions, table, std::make_shared<sim::SimIconLoader>())),
        list(host, processes) {
    mic = host->add_input_device("USB Mic");
    webcam = host->add_input_device("Webcam Mic");
    speakers = host->add_output_device("Speakers");
    host->set_default_input(mic);
    host->set_default_output(speakers);
    endpoint = sessions->add_endpoint();
    endpoint->set_sessions(std::vector<AudioSession>{});
  }

  std::vector<log::Record> own(std::optional<log::Level> level = std::nullopt) {
    std::vector<log::Record> out;
    for (const auto& r : logs.records()) {
      if (r.target == kTarget && (!level || r.level == *level)) out.push_back(r);
    }
    return out;
  }
  std::optional<log::Record> changed() {
    for (const auto& r : own(log::Level::info)) {
      if (r.message == "[Audio devices] Device list changed") return r;
    }
    return std::nullopt;
  }
  static std::string field(const log::Record& r, const std::string& key) {
    for (const auto& f : r.fields) {
      if (f.key == key) return f.value;
    }
    return "<missing>";
  }
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& r : own(log::Level::warn)) out.push_back(r.message);
    return out;
  }
  static std::vector<std::string> names(const std::vector<AudioDeviceInfo>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
  }
  // The list after one call, with the log of that call only.
  AudioDeviceList call() {
    logs.clear();
    return list.enumerate_recording_devices();
  }

  std::shared_ptr<sim::SimHost> host;
  std::shared_ptr<sim::SimAudioSessionEnumerator> sessions;
  std::shared_ptr<sim::SimProcessTable> table;
  std::shared_ptr<AudioSessionProcesses> processes;
  RecordingDeviceList list;
  std::shared_ptr<sim::SimDevice> mic, webcam, speakers;
  std::shared_ptr<sim::SimSessionEndpoint> endpoint;
  testing::LogCapture logs;
};

TEST_F(DeviceList, FirstCallReportsEverythingThenStaysQuiet) {
  auto result = call();
  EXPECT_EQ(result.input_devices,
            (std::vector<AudioDeviceInfo>{{"USB Mic", true, std::nullopt, std::nullopt},
                                          {"Webcam Mic", false, std::nullopt, std::nullopt}}));
  EXPECT_EQ(result.output_devices,
            (std::vector<AudioDeviceInfo>{{"Speakers", true, std::nullopt, std::nullopt}}));
  auto first = changed();
  ASSERT_TRUE(first);
  EXPECT_EQ(field(*first, "first_enumeration"), "true");
  EXPECT_EQ(field(*first, "added_inputs"), R"x(["USB Mic", "Webcam Mic"])x");
  EXPECT_EQ(field(*first, "added_outputs"), R"x(["Speakers"])x");
  EXPECT_EQ(field(*first, "removed_inputs"), "[]");
  EXPECT_EQ(field(*first, "input_count"), "2");
  EXPECT_EQ(field(*first, "default_input_present"), "true");

  call();
  std::vector<std::string> lines;
  for (const auto& r : own()) lines.push_back(r.message);
  EXPECT_EQ(lines, (std::vector<std::string>{"Found input device: USB Mic",
                                             "Found input device: Webcam Mic",
                                             "Found output device: Speakers",
                                             "[Audio devices] No change"}));
}

TEST_F(DeviceList, NewOrderIsNoChangeButIsReturned) {
  call();
  host->set_device_order({webcam, mic});
  auto result = call();
  EXPECT_EQ(names(result.input_devices), (std::vector<std::string>{"Webcam Mic", "USB Mic"}));
  EXPECT_FALSE(changed());
}

TEST_F(DeviceList, SwitchingTheDefaultIsAChangeWithoutWarnings) {
  call();
  host->set_default_input(webcam);
  auto result = call();
  EXPECT_FALSE(result.input_devices[0].is_default);
  EXPECT_TRUE(result.input_devices[1].is_default);
  auto change = changed();
  ASSERT_TRUE(change);
  EXPECT_EQ(field(*change, "added_inputs"), "[]");
  EXPECT_EQ(field(*change, "removed_inputs"), "[]");
  EXPECT_TRUE(warnings().empty());
}

TEST_F(DeviceList, MissingDefaultIsWarnedOnceAndItsReturnAnnounced) {
  host->remove_device(webcam);
  call();
  mic->unplug();
  auto result = call();
  EXPECT_TRUE(result.input_devices.empty());
  EXPECT_EQ(field(*changed(), "default_input_present"), "false");
  EXPECT_EQ(warnings(), std::vector<std::string>{"Could not get default input device name"});

  host->add_output_device("HDMI");  // the list changes while the microphone stays away
  call();
  ASSERT_TRUE(changed());
  EXPECT_TRUE(warnings().empty());

  mic->replug();
  call();
  bool recovered = false;
  for (const auto& r : own(log::Level::info)) {
    recovered |= r.message == "Default input device recovered: USB Mic";
  }
  EXPECT_TRUE(recovered);
}

TEST_F(DeviceList, SameNamedDevicesAreBothDefault) {
  auto twin = host->add_output_device("Speakers");
  call();
  auto result = call();
  ASSERT_EQ(result.output_devices.size(), 2u);
  EXPECT_TRUE(result.output_devices[0].is_default);
  EXPECT_TRUE(result.output_devices[1].is_default);
  host->remove_device(twin);
  call();
  auto change = changed();
  ASSERT_TRUE(change);  // one fewer "Speakers" although nothing was added or removed by name
  EXPECT_EQ(field(*change, "added_outputs"), "[]");
  EXPECT_EQ(field(*change, "removed_outputs"), "[]");
  EXPECT_EQ(field(*change, "output_count"), "1");
}

TEST_F(DeviceList, WithoutADefaultADeviceNamedUnknownDeviceIsMarked) {
  host->set_default_output(nullptr);
  host->add_output_device("Unknown Device");
  auto result = call();
  EXPECT_FALSE(result.output_devices[0].is_default);
  EXPECT_TRUE(result.output_devices[1].is_default);
  EXPECT_EQ(warnings(), std::vector<std::string>{"Could not get default output device name"});
}

TEST_F(DeviceList, ListingAndNameFailuresShortenTheListOnly) {
  host->fail_input_listing(AudioError::backend("enumeration refused"));
  webcam->set_name(std::unexpected(AudioError::backend("no name")));
  speakers->set_name(std::unexpected(AudioError::backend("no name")));
  auto result = call();
  EXPECT_TRUE(result.input_devices.empty());
  EXPECT_TRUE(result.output_devices.empty());  // the only output's name is unreadable
  std::vector<std::string> lines;
  for (const auto& r : own()) {
    if (r.level >= log::Level::warn) lines.push_back(r.message);
  }
  EXPECT_EQ(lines[0],
            "Failed to enumerate input devices: BACKEND_SPECIFIC { message: \"A backend-specific "
            "error has occurred: enumeration refused\" }");
  EXPECT_EQ(lines[1], "Using empty input devices list due to enumeration failure");
  EXPECT_TRUE(lines[2].starts_with("Failed to get output device name: BACKEND_SPECIFIC"));
}

TEST_F(DeviceList, ProcessesBecomeOutputEntriesKnownByDisplayName) {
  table->add({4321, "spotify.exe", std::nullopt, std::nullopt, std::nullopt});
  endpoint->set_sessions(std::vector<AudioSession>{{SessionState::active, 4321}});
  call();
  auto result = call();
  ASSERT_EQ(result.output_devices.size(), 2u);
  EXPECT_EQ(result.output_devices[1],
            (AudioDeviceInfo{"__PROCESS__:4321", false, "Spotify", std::nullopt}));

  // The player restarts under a new id: the entry follows, the log sees no change.
  table->remove(4321);
  table->add({99, "spotify.exe", std::nullopt, std::nullopt, std::nullopt});
  endpoint->set_sessions(std::vector<AudioSession>{{SessionState::active, 99}});
  result = call();
  EXPECT_EQ(result.output_devices[1].name, "__PROCESS__:99");
  EXPECT_FALSE(changed());
}

TEST_F(DeviceList, FailedProcessListingLeavesOnlyDevices) {
  sessions->fail(SessionEnumerationFailure{SessionEnumerationFailure::Stage::render_devices, "x"});
  auto result = call();
  EXPECT_EQ(names(result.output_devices), std::vector<std::string>{"Speakers"});
  bool logged = false;
  for (const auto& r : own(log::Level::debug)) {
    logged |= r.message == "Process loopback enumeration returned error: Failed to get render "
                           "devices: x";
  }
  EXPECT_TRUE(logged);
}

TEST_F(DeviceList, PoisonedCacheWarnsOnEveryCall) {
  list.poison_cache_for_test();
  for (int i = 0; i < 2; ++i) {
    call();
    EXPECT_EQ(warnings(), std::vector<std::string>{
                              "[Audio devices] Snapshot cache mutex was poisoned, recovering"});
  }
}

TEST(DeviceRecordsJson, KeysInOrderWithNulls) {
  AudioDeviceList l{{{"Mic", true, std::nullopt, std::nullopt}},
                    {{"__PROCESS__:7", false, "Zoom", "data:image/png;base64,AA=="}}};
  EXPECT_EQ(to_json(l).dump(),
            R"({"input_devices":[{"name":"Mic","is_default":true,"display_name":null,)"
            R"("icon_data_url":null}],"output_devices":[{"name":"__PROCESS__:7",)"
            R"("is_default":false,"display_name":"Zoom",)"
            R"("icon_data_url":"data:image/png;base64,AA=="}]})");
}

TEST(DeviceRecordsJson, RecordingDevicesRoundTripAndErrors) {
  const RecordingDevices devices{"Mic", "__SYSTEM_DEFAULT__"};
  EXPECT_EQ(to_json(devices).dump(),
            R"({"input_device_name":"Mic","output_device_name":"__SYSTEM_DEFAULT__"})");
  EXPECT_EQ(recording_devices_from_json(nlohmann::json::parse(to_json(devices).dump())), devices);

  EXPECT_EQ(recording_devices_from_json(nlohmann::json("Mic")).error(),
            "invalid type: string \"Mic\", expected struct RecordingDevices");
  EXPECT_EQ(recording_devices_from_json(nlohmann::json::parse(R"({"input_device_name":"a"})"))
                .error(),
            "missing field `output_device_name`");
  EXPECT_FALSE(recording_devices_from_json(
      nlohmann::json::parse(R"({"input_device_name":1,"output_device_name":"b"})")));
}

}  // namespace
}  // namespace tavio::app::audio
