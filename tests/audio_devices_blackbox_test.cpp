// The audio device list of the real program: get_available_audio_devices answers the devices of
// a described simulated host, of the private PulseAudio daemon, and empty lists (the program
// still running) when no sound server can be reached.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/audio/pulse/test_server_tools.h"
#include "testing/headless_driver.h"
#include "testing/temp_dir.h"

namespace {

using nlohmann::json;
using tavio::testing::HeadlessDriver;
namespace tools = tavio::platform::audio::pulse::test_tools;

json device(const std::string& name, bool is_default) {
  return {{"name", name},
          {"is_default", is_default},
          {"display_name", nullptr},
          {"icon_data_url", nullptr}};
}

json answered(const json& inputs, const json& outputs) {
  return {{"error", nullptr},
          {"result", {{"data", {{"input_devices", inputs}, {"output_devices", outputs}}}}}};
}

std::optional<json> entry(const json& list, const std::string& name) {
  for (const auto& e : list) {
    if (e.at("name") == name) return e;
  }
  return std::nullopt;
}

TEST(AudioDevicesBlackBox, TheDescribedSimulatedHostWithItsDefaultsMarked) {
  tavio::testing::TempDir dir;
  tools::write_tone(dir / "voice.wav", 1000, 0.2);
  const auto description = dir.write_file("audio.json", R"({
    "inputs": [{"name": "Line In"},
               {"name": "Desk Mic", "default": true, "signal": {"wav": "voice.wav"}}],
    "outputs": [{"name": "Speakers", "default": true, "signal": {"tone": 440}},
                {"name": "Headset"}]})");
  HeadlessDriver tavio(
      {.env = {{"TAVIO_PLATFORM", "sim"}, {"TAVIO_SIM_AUDIO", description.string()}}});

  const json expected = answered({device("Line In", false), device("Desk Mic", true)},
                                 {device("Speakers", true), device("Headset", false)});
  EXPECT_EQ(tavio.call("get_available_audio_devices"), json({{"id", 1}, {"ok", expected}}));
  // Asked again, the same list; only the first call reports a change in the log.
  EXPECT_EQ(tavio.call("get_available_audio_devices"), json({{"id", 2}, {"ok", expected}}));
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
  const auto changed = exit.stderr_text.find("[Audio devices] Device list changed");
  ASSERT_NE(changed, std::string::npos) << exit.stderr_text;
  EXPECT_EQ(exit.stderr_text.find("[Audio devices] Device list changed", changed + 1),
            std::string::npos);
}

TEST(AudioDevicesBlackBox, ABadDescriptionStopsStartUpNamingWhere) {
  tavio::testing::TempDir dir;
  const auto description =
      dir.write_file("audio.json", "{\"inputs\": [\n  {\"name\": \"Mic\", \"default\": \"yes\"}]}");
  HeadlessDriver tavio(
      {.env = {{"TAVIO_PLATFORM", "sim"}, {"TAVIO_SIM_AUDIO", description.string()}}});
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 101);
  EXPECT_NE(exit.stderr_text.find("the simulated audio host could not be set up: " +
                                  description.string() +
                                  ":2:30: \"default\" must be true or false"),
            std::string::npos)
      << exit.stderr_text;
  EXPECT_TRUE(tavio.output_lines().empty());
}

TEST(AudioDevicesBlackBox, TheServersSinkAndSourceWithItsDefaultsMarked) {
  if (!tools::private_server_available()) GTEST_SKIP() << "no private PulseAudio daemon";
  tools::ServerDefaultsLock defaults_lock;
  tools::TestDevices devices("BlackBox");
  ASSERT_TRUE(devices.loaded());
  ASSERT_TRUE(tools::run("pactl set-default-sink " + devices.speaker_sink()));
  ASSERT_TRUE(tools::run("pactl set-default-source " + devices.mic_source()));
  HeadlessDriver tavio({.unset_env = {"TAVIO_PLATFORM", "TAVIO_SIM_AUDIO"}});

  auto answer = tavio.call("get_available_audio_devices");
  ASSERT_TRUE(answer.contains("ok")) << answer;
  const json data = answer["ok"]["result"]["data"];
  EXPECT_EQ(entry(data["input_devices"], devices.mic_description()),
            device(devices.mic_description(), true));
  EXPECT_EQ(entry(data["output_devices"], devices.speaker_description()),
            device(devices.speaker_description(), true));
  // The daemon's own sink is there too, not marked; no monitor is offered as a microphone.
  EXPECT_EQ(entry(data["output_devices"], "Null Output"), device("Null Output", false));
  for (const auto& input : data["input_devices"]) {
    EXPECT_FALSE(input["name"].get<std::string>().starts_with("Monitor of")) << input;
  }

  // The default moves on the server: the next answer follows it.
  ASSERT_TRUE(tools::run("pactl set-default-sink tavio_null"));
  answer = tavio.call("get_available_audio_devices");
  EXPECT_EQ(entry(answer["ok"]["result"]["data"]["output_devices"], devices.speaker_description()),
            device(devices.speaker_description(), false));
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

// The empty lists are the answer the device list gives for a host it cannot enumerate; the
// failures themselves are in the log.
TEST(AudioDevicesBlackBox, WithoutASoundServerTheProgramRunsAndAnswersEmptyLists) {
  tavio::testing::TempDir dir;
  HeadlessDriver tavio({.env = {{"PULSE_SERVER", "unix:" + (dir / "no-server").string()}},
                        .unset_env = {"TAVIO_PLATFORM", "TAVIO_SIM_AUDIO"}});
  EXPECT_EQ(tavio.call("get_available_audio_devices"),
            json({{"id", 1}, {"ok", answered(json::array(), json::array())}}));
  // It goes on answering other calls.
  EXPECT_TRUE(tavio.call("get_cpu_architecture").contains("ok"));
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
  for (const char* line :
       {"Failed to enumerate input devices: ", "Failed to enumerate output devices: ",
        "[Windows Audio] Process enumeration failed: Device enumerator failed: cannot connect "
        "to the sound server"}) {
    EXPECT_NE(exit.stderr_text.find(line), std::string::npos) << line << "\n" << exit.stderr_text;
  }
}

}  // namespace
