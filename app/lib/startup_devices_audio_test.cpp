// The device list of the program as start-up wires it, on the private PulseAudio daemon: the
// server's sinks and (non-monitor) sources, with the server's defaults marked.

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/lib/run.h"
#include "app/lib/startup_test_support.h"
#include "base/log.h"
#include "platform/audio/pulse/test_server_tools.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/headless_run.h"
#include "shell/testing_support/test_app.h"
#include "testing/temp_home.h"

namespace tavio::app {
namespace {

using nlohmann::json;
namespace tools = platform::audio::pulse::test_tools;

// Finds the first device with this name. A device that is not listed gives nullopt, which turns up
// as a failed comparison instead of an exception.
std::optional<json> entry(const json& list, const std::string& name) {
  for (const auto& e : list) {
    if (e.at("name") == name) return e;
  }
  return std::nullopt;
}

TEST(StartupDevicesOnTheServer, TheServersSinkAndSourceWithItsDefaultsMarked) {
  if (!tools::private_server_available()) GTEST_SKIP() << "no private PulseAudio daemon";
  // Taken before TempHome moves XDG_RUNTIME_DIR, where the lock lives.
  tools::ServerDefaultsLock defaults_lock;
  // Loads a speaker sink and a microphone source of the test's own, so the expected entries do not
  // depend on the devices of the machine.
  tools::TestDevices test_devices("Start");
  ASSERT_TRUE(test_devices.loaded());
  // pactl takes the sink and source names, while the program's answer is matched by description,
  // which is why both forms are used in this test.
  ASSERT_TRUE(tools::run("pactl set-default-sink " + test_devices.speaker_sink()));
  ASSERT_TRUE(tools::run("pactl set-default-source " + test_devices.mic_source()));
  tavio::testing::TempHome home;

  auto audio =
      platform::audio::make_audio_platform(platform::audio::AudioPlatformOptions::sound_server());
  ASSERT_TRUE(audio.has_value()) << audio.error();
  auto parts = test::startup_parts();
  parts.single_instance = false;
  parts.audio = std::move(*audio);
  auto builder = make_app_builder(std::move(parts));
  auto backend = std::make_unique<shell::HeadlessBackend>();
  // Kept before the move into build(), because HeadlessRun needs the backend as well as the app.
  auto* headless = backend.get();
  auto app = builder.build(shell::test::context({shell::test::window("main")}), std::move(backend));
  ASSERT_TRUE(app.has_value()) << app.error().message();
  shell::HeadlessRun run(std::move(*app), *headless);

  // Sends the command from the main window's page, as the interface would, and unwraps
  // result.data. It is called twice on the same running program.
  auto ask = [&] {
    auto reply = shell::test::answer(
        run.page("main")->invoke("get_available_audio_devices", json::object()));
    EXPECT_TRUE(reply.ok);
    return shell::test::payload(reply).at("result").at("data");
  };
  auto data = ask();
  const json null = nullptr;
  // The whole entry is compared, so a missing or additional field fails as well as a wrong value;
  // the two null fields must be present.
  EXPECT_EQ(entry(data["input_devices"], test_devices.mic_description()),
            json({{"name", test_devices.mic_description()},
                  {"is_default", true},
                  {"display_name", null},
                  {"icon_data_url", null}}));
  EXPECT_EQ(entry(data["output_devices"], test_devices.speaker_description()),
            json({{"name", test_devices.speaker_description()},
                  {"is_default", true},
                  {"display_name", null},
                  {"icon_data_url", null}}));
  // The daemon's own sink is listed too; monitors are not microphones.
  ASSERT_TRUE(entry(data["output_devices"], "Null Output"));
  EXPECT_EQ(entry(data["output_devices"], "Null Output")->at("is_default"), false);
  for (const auto& input : data["input_devices"]) {
    EXPECT_FALSE(input["name"].get<std::string>().starts_with("Monitor of")) << input;
  }

  // The server's defaults are read afresh on every call.
  ASSERT_TRUE(tools::run("pactl set-default-sink tavio_null"));
  data = ask();
  // After the change both flags have to turn round: the test speaker goes from true to false and
  // Null Output from false to true. A list kept from the first call would fail here.
  EXPECT_EQ(entry(data["output_devices"], test_devices.speaker_description())->at("is_default"),
            false);
  EXPECT_EQ(entry(data["output_devices"], "Null Output")->at("is_default"), true);
  tavio::log::clear_sinks();
}

}  // namespace
}  // namespace tavio::app
