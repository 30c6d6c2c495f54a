// The device list of the program as start-up wires it: the audio platform it was given answers
// get_available_audio_devices, and without a sound server the program still runs and answers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "app/lib/run.h"
#include "app/lib/startup_test_support.h"
#include "base/log.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/headless_run.h"
#include "shell/testing_support/test_app.h"
#include "testing/log_capture.h"
#include "testing/temp_home.h"

namespace tavio::app {
namespace {

using nlohmann::json;

// Sets one environment variable while it lives; the previous value comes back afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

json device(const std::string& name, bool is_default) {
  return {{"name", name},
          {"is_default", is_default},
          {"display_name", nullptr},
          {"icon_data_url", nullptr}};
}

json devices_answer(platform::audio::AudioPlatform audio) {
  auto parts = test::startup_parts();
  parts.single_instance = false;
  parts.audio = std::move(audio);
  auto builder = make_app_builder(std::move(parts));
  auto backend = std::make_unique<shell::HeadlessBackend>();
  auto* headless = backend.get();
  auto app = builder.build(shell::test::context({shell::test::window("main")}), std::move(backend));
  EXPECT_TRUE(app.has_value()) << app.error().message();
  if (!app) return nullptr;
  shell::HeadlessRun run(std::move(*app), *headless);
  auto reply =
      shell::test::answer(run.page("main")->invoke("get_available_audio_devices", json::object()));
  EXPECT_TRUE(reply.ok) << shell::test::payload(reply).dump();
  return shell::test::payload(reply);
}

TEST(StartupDevices, TheDescribedSimulatedDevicesWithTheirDefaultsMarked) {
  tavio::testing::TempHome home;
  const auto file = home.root() / "audio.json";
  std::ofstream(file) << R"({"inputs": [{"name": "Line In"}, {"name": "Desk Mic", "default": true}],
                            "outputs": [{"name": "Speakers", "default": true}, {"name": "HDMI"}]})";
  auto audio =
      platform::audio::make_audio_platform(platform::audio::AudioPlatformOptions::sim(file));
  ASSERT_TRUE(audio.has_value()) << audio.error();

  const json expected = {
      {"error", nullptr},
      {"result",
       {{"data",
         {{"input_devices", {device("Line In", false), device("Desk Mic", true)}},
          {"output_devices", {device("Speakers", true), device("HDMI", false)}}}}}}};
  EXPECT_EQ(devices_answer(std::move(*audio)), expected);
  tavio::log::clear_sinks();
}

TEST(StartupDevices, ABadDescriptionIsNoPlatform) {
  tavio::testing::TempHome home;
  const auto file = home.root() / "audio.json";
  std::ofstream(file) << "{\"inputs\": [{\"name\": \"Mic\", \"default\": \"yes\"}]}";
  auto audio =
      platform::audio::make_audio_platform(platform::audio::AudioPlatformOptions::sim(file));
  ASSERT_FALSE(audio.has_value());
  EXPECT_EQ(audio.error(), file.string() + ":1:40: \"default\" must be true or false");
}

// No sound server: start-up does not wait for one, and every enumeration failure shortens the
// list instead of failing the command; the failures are in the log.
TEST(StartupDevices, WithoutASoundServerTheProgramStartsAndAnswersEmptyLists) {
  tavio::testing::TempHome home;
  ScopedVariable server("PULSE_SERVER", "unix:" + (home.runtime_dir() / "no-such-socket").string());
  tavio::testing::LogCapture logs("info");
  auto audio =
      platform::audio::make_audio_platform(platform::audio::AudioPlatformOptions::sound_server());
  ASSERT_TRUE(audio.has_value()) << audio.error();

  const json expected = {
      {"error", nullptr},
      {"result",
       {{"data", {{"input_devices", json::array()}, {"output_devices", json::array()}}}}}};
  EXPECT_EQ(devices_answer(std::move(*audio)), expected);
  EXPECT_TRUE(logs.contains("Failed to enumerate input devices: "));
  EXPECT_TRUE(logs.contains("Using empty input devices list due to enumeration failure"));
  EXPECT_TRUE(logs.contains("Failed to enumerate output devices: "));
  EXPECT_TRUE(logs.contains(
      "[Windows Audio] Process enumeration failed: Device enumerator failed: cannot connect to "
      "the sound server"));
  tavio::log::clear_sinks();
}

}  // namespace
}  // namespace tavio::app
