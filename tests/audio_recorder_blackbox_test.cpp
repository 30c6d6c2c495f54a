// The "audio-recorder" plugin in the real program: every command answers through the headless
// driver, on a described simulated host and on the private PulseAudio daemon, and the idle
// stream's meter reaches the pages as "AUDIO_LEVELS".

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "base/siphash.h"
#include "platform/audio/pulse/test_server_tools.h"
#include "testing/headless_driver.h"
#include "testing/temp_dir.h"

namespace {

using nlohmann::json;
using tavio::testing::HeadlessDriver;
namespace tools = tavio::platform::audio::pulse::test_tools;

// Checks the plugin's commands from outside, by sending command names with JSON arguments to a
// running program and comparing its replies, events and log. The first test describes its own
// devices and so can compare whole replies. The second uses a loaded server microphone and
// searches the listing for it. Both recompute device ids from names and check meter events with
// the same helper.
constexpr const char* kPlugin = "plugin:audio-recorder|";

// The id the UI knows a device by: its direction and the SipHash-1-3 of its name and 0xFF.
std::string device_id_for_name(const std::string& name, bool output) {
  // Room for the 16 hex digits of a 64-bit value and the terminating zero.
  char hex[17];
  // No zero padding: a hash with leading zero digits gives a shorter id. The cast matches the
  // argument to %llx whatever type the hash returns.
  std::snprintf(hex, sizeof hex, "%llx",
                static_cast<unsigned long long>(tavio::siphash13_64(0, 0, name + '\xff')));
  return std::string(output ? "output-" : "input-") + hex;
}

std::string command(const char* name) { return std::string(kPlugin) + name; }

// A failed ASSERT here returns from this helper only; the calling test runs on, so its later stop
// and exit checks still happen.
void expect_levels(const json& payload) {
  ASSERT_TRUE(payload.is_object()) << payload;
  EXPECT_EQ(payload.at("source"), "mic");
  ASSERT_EQ(payload.at("levels").size(), 5u);
  for (const auto& level : payload.at("levels")) {
    EXPECT_GE(level.get<double>(), 0.0);
    EXPECT_LE(level.get<double>(), 50.0);
  }
  EXPECT_GT(payload.at("ts").get<std::int64_t>(), 0);
}

TEST(AudioRecorderBlackBox, EveryCommandAnswersOnTheSimulatedHost) {
  tavio::testing::TempDir dir;
  const auto description = dir.write_file("audio.json", R"({
    "inputs": [{"name": "Line In"},
               {"name": "Desk Mic", "default": true, "signal": {"tone": 440, "amplitude": 0.5}}],
    "outputs": [{"name": "Speakers", "default": true}]})");
  HeadlessDriver tavio(
      {.env = {{"TAVIO_PLATFORM", "sim"}, {"TAVIO_SIM_AUDIO", description.string()}}});

  // Arrays compare in order, so this also pins the listing to the order of the description.
  const json devices = {
      {"input_devices",
       {{{"id", device_id_for_name("Line In", false)}, {"name", "Line In"}, {"is_default", false}},
        {{"id", device_id_for_name("Desk Mic", false)},
         {"name", "Desk Mic"},
         {"is_default", true}}}},
      {"output_devices",
       {{{"id", device_id_for_name("Speakers", true)},
         {"name", "Speakers"},
         {"is_default", true}}}}};
  EXPECT_EQ(tavio.call(command("get_available_devices")).value("ok", json()), devices);
  EXPECT_EQ(tavio.call(command("check_microphone_permission")).value("ok", json()), true);

  // An empty id is looked up like any other and not taken as the default device; the message ends
  // with that empty id.
  EXPECT_EQ(tavio.call(command("start_idle_stream"), {{"deviceId", ""}}).value("err", json()),
            "Audio device not found: ");
  const auto bad_type = tavio.call(command("start_idle_stream"), {{"deviceId", 5}});
  ASSERT_TRUE(bad_type.contains("err")) << bad_type;
  EXPECT_NE(bad_type["err"].get<std::string>().find("deviceId"), std::string::npos) << bad_type;

  // With no deviceId at all, the stream starts on the default input.
  const auto started =
      tavio.call(command("start_idle_stream"), json::object(), std::chrono::seconds(20));
  // The expected id is copied from the reply, so this checks its shape: exactly "id" and a null
  // "ok". An extra or absent key fails.
  EXPECT_EQ(started, json({{"id", started.value("id", 0)}, {"ok", nullptr}})) << started;
  expect_levels(tavio.wait_event("AUDIO_LEVELS", std::chrono::seconds(20)));
  EXPECT_EQ(tavio.call(command("start_idle_stream"), {{"deviceId", nullptr}}).value("err", json()),
            "Stream is already running");
  // The "missing" fallback tells a null "ok" from a reply without one, such as an error.
  EXPECT_EQ(tavio.call(command("stop_idle_stream")).value("ok", json("missing")), nullptr);
  // Stopping with no stream running succeeds too.
  EXPECT_EQ(tavio.call(command("stop_idle_stream")).value("ok", json("missing")), nullptr);

  // Start, stop, start on a named device.
  const json named = {{"deviceId", device_id_for_name("Desk Mic", false)}};
  EXPECT_EQ(tavio.call(command("start_idle_stream"), named).value("ok", json("missing")), nullptr);
  EXPECT_EQ(tavio.call(command("stop_idle_stream")).value("ok", json("missing")), nullptr);

  // Names differing in any character are not the plugin's.
  for (const char* name : {"start_idle_streams", "Stop_idle_stream"}) {
    const auto answer = tavio.call(command(name));
    EXPECT_TRUE(answer.contains("err")) << answer;
  }

  // The name is accepted with spaces around it, and null is accepted as well.
  EXPECT_EQ(tavio.call("dictation_set_input_device", {{"deviceName", " Desk Mic "}})
                .value("ok", json("missing")),
            nullptr);
  EXPECT_EQ(tavio.call("dictation_set_input_device", {{"deviceName", nullptr}})
                .value("ok", json("missing")),
            nullptr);

  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
  EXPECT_NE(
      exit.stderr_text.find("[start_idle_stream] <<< IDLE STREAM STARTED | device=\"Desk Mic\""),
      std::string::npos);
}

TEST(AudioRecorderBlackBox, TheIdleStreamOfTheServersMicrophone) {
  if (!tools::private_server_available()) GTEST_SKIP() << "no private PulseAudio daemon";
  tools::TestDevices devices("Bbox");
  // The devices must be loaded before the program starts and asks for its listing.
  ASSERT_TRUE(devices.loaded());
  HeadlessDriver tavio;
  const auto listing = tavio.call(command("get_available_devices"));
  const std::string mic_id = device_id_for_name(devices.mic_description(), false);
  // Without this flag, a listing that lacks the microphone would pass, since the id check in the
  // loop would never run.
  bool listed = false;
  for (const auto& entry : listing.at("ok").at("input_devices")) {
    if (entry.at("name") == devices.mic_description()) {
      EXPECT_EQ(entry.at("id"), mic_id);
      listed = true;
    }
  }
  EXPECT_TRUE(listed) << listing;
  const auto started =
      tavio.call(command("start_idle_stream"), {{"deviceId", mic_id}}, std::chrono::seconds(20));
  EXPECT_EQ(started.value("ok", json("missing")), nullptr) << started;
  expect_levels(tavio.wait_event("AUDIO_LEVELS", std::chrono::seconds(20)));
  EXPECT_EQ(tavio.call(command("stop_idle_stream")).value("ok", json("missing")), nullptr);
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
}

}  // namespace
