// The device list of the program as start-up wires it: the audio platform it was given answers
// get_available_audio_devices, and without a sound server the program still runs and answers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <optional>

#include "app/audio/capture_devices/starts/first_generation/first_generation_start.h"
#include "app/audio/capture_devices/starts/second_generation_start.h"
#include "app/ipc/capture_error_events.h"
#include "app/lib/run.h"
#include "app/lib/startup_test_support.h"
#include "base/log.h"
#include "runtime/runtime.h"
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
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // no longer hold it afterwards.
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    // An unset variable and one set to an empty text are different: the first is removed again,
    // the second gets its empty value back.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is stored, so the name has to outlive the object; a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

// The entry expected for a simulated device: the display name and the icon are present but null.
json device(const std::string& name, bool is_default) {
  return {{"name", name},
          {"is_default", is_default},
          {"display_name", nullptr},
          {"icon_data_url", nullptr}};
}

// Runs a whole program on the given platform for one question and returns the payload uncut, so
// callers compare error together with result. The program has ended by the time the answer is
// returned.
json devices_answer(platform::audio::AudioPlatform audio) {
  auto parts = test::startup_parts();
  parts.single_instance = false;
  parts.audio = std::move(audio);
  auto builder = make_app_builder(std::move(parts));
  auto backend = std::make_unique<shell::HeadlessBackend>();
  auto* headless = backend.get();
  auto app = builder.build(shell::test::context({shell::test::window("main")}), std::move(backend));
  EXPECT_TRUE(app.has_value()) << app.error().message();
  // ASSERT macros need a void function, so the failure is recorded with EXPECT above and this
  // return keeps the missing app from being used.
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
  // Line In and HDMI carry no default key and are expected as false; the order of the answer is
  // the order of the description.
  std::ofstream(file) << R"({"inputs": [{"name": "Line In"}, {"name": "Desk Mic", "default": true}],
                            "outputs": [{"name": "Speakers", "default": true}, {"name": "HDMI"}]})";
  auto audio =
      platform::audio::make_audio_platform(platform::audio::AudioPlatformOptions::sim(file));
  ASSERT_TRUE(audio.has_value()) << audio.error();

  // A braced list of two device objects becomes a JSON array, because nlohmann makes an object
  // only where each element is itself a pair that starts with a string.
  const json expected = {
      {"error", nullptr},
      {"result",
       {{"data",
         {{"input_devices", {device("Line In", false), device("Desk Mic", true)}},
          {"output_devices", {device("Speakers", true), device("HDMI", false)}}}}}}};
  EXPECT_EQ(devices_answer(std::move(*audio)), expected);
  tavio::log::clear_sinks();
}

// The program's own capture state: both generations record the described microphone.
TEST(StartupDevices, TheProgramsCaptureStartsRecordTheSimulatedMicrophone) {
  tavio::testing::TempHome home;
  const auto file = home.root() / "audio.json";
  std::ofstream(file) << R"({"inputs": [{"name": "Desk Mic", "default": true,
                                         "signal": {"tone": 440, "amplitude": 0.25}}],
                            "outputs": [{"name": "Speakers", "default": true}]})";
  auto audio =
      platform::audio::make_audio_platform(platform::audio::AudioPlatformOptions::sim(file));
  ASSERT_TRUE(audio.has_value()) << audio.error();
  auto parts = test::startup_parts();
  parts.single_instance = false;
  parts.audio = std::move(*audio);
  auto backend = std::make_unique<shell::HeadlessBackend>();
  auto* headless = backend.get();
  auto app = make_app_builder(std::move(parts))
                 .build(shell::test::context({shell::test::window("main")}), std::move(backend));
  ASSERT_TRUE(app.has_value()) << app.error().message();
  shell::HeadlessRun run(std::move(*app), *headless);
  // Takes the capture parts from the running program instead of building new ones, so the
  // recordings below go through what start-up wired. Both pointers must be set before a start can
  // use them.
  const audio::CaptureApp capture = capture_app_for(run.app());
  ASSERT_NE(capture.backend, nullptr);
  ASSERT_NE(capture.processes, nullptr);

  // A runtime of the test's own drives the coroutines, and block_on turns each of them into an
  // ordinary call with a result.
  runtime::Runtime rt({.worker_threads = 1, .thread_name = "startup-test"});
  const auto v2_path = (home.root() / "v2.wav").string();
  // The lambda is a temporary and captures by reference. That holds because block_on returns after
  // the coroutine has finished, while the lambda and the captured variables still exist.
  auto v2 = rt.block_on([&]() -> boost::asio::awaitable<audio::CaptureStartResult> {
    // No device is named here, so the default microphone is chosen; the name check below confirms
    // it is Desk Mic.
    co_return co_await audio::MicrophoneV2::start(capture, v2_path, std::nullopt);
  });
  ASSERT_TRUE(v2) << v2.error().message;
  EXPECT_EQ(v2->device_name(), "Desk Mic");
  const auto v1_path = (home.root() / "v1.wav").string();
  auto v1 = rt.block_on([&]() -> boost::asio::awaitable<audio::V1StartResult> {
    // The argument order differs from the second generation: the device comes before the path, and
    // it is given by name.
    co_return co_await audio::MicrophoneV1::start(capture, "Desk Mic", v1_path);
  });
  ASSERT_TRUE(v1) << v1.error();
  // Both recordings run at the same time during this pause, from the same microphone.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto stopped = rt.block_on(
      [&]() -> boost::asio::awaitable<std::expected<audio::WriterStatsSnapshot, audio::RecordError>> {
        co_return co_await v2->stop();
      });
  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_GT(stopped->samples_written, 0u);
  // Sending Stop only queues the command, unlike stop() above, which is awaited. The loop then
  // looks for the closed channel up to 1000 times, 5 ms apart, so about five seconds at most.
  ASSERT_TRUE(v1->commands.try_send(audio::V1CaptureCommand::Stop));
  for (int i = 0; i < 1000 && !v1->commands.is_closed(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(v1->commands.is_closed());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GT(std::filesystem::file_size(v1_path), 68u);
  EXPECT_GT(std::filesystem::file_size(v2_path), 68u);
  tavio::log::clear_sinks();
}

TEST(StartupDevices, ABadDescriptionIsNoPlatform) {
  tavio::testing::TempHome home;
  const auto file = home.root() / "audio.json";
  std::ofstream(file) << "{\"inputs\": [{\"name\": \"Mic\", \"default\": \"yes\"}]}";
  auto audio =
      platform::audio::make_audio_platform(platform::audio::AudioPlatformOptions::sim(file));
  ASSERT_FALSE(audio.has_value());
  // The position is line and column, both counted from 1: column 40 is the opening quote of "yes",
  // the value that is wrong, not of its key.
  EXPECT_EQ(audio.error(), file.string() + ":1:40: \"default\" must be true or false");
}

// No sound server: start-up does not wait for one, and every enumeration failure shortens the
// list instead of failing the command; the failures are in the log.
TEST(StartupDevices, WithoutASoundServerTheProgramStartsAndAnswersEmptyLists) {
  tavio::testing::TempHome home;
  // Points the PulseAudio client at a path where no socket exists, so connecting fails even on a
  // machine with a sound server. It is declared after home and therefore restored before the
  // folder goes.
  ScopedVariable server("PULSE_SERVER", "unix:" + (home.runtime_dir() / "no-such-socket").string());
  tavio::testing::LogCapture logs("info");
  auto audio =
      platform::audio::make_audio_platform(platform::audio::AudioPlatformOptions::sound_server());
  // Making the platform succeeds without a server; the failure turns up later, when devices are
  // enumerated.
  ASSERT_TRUE(audio.has_value()) << audio.error();

  // The error stays null, so a page cannot tell this answer from a machine without devices.
  // json::array() is spelled out because an empty pair of braces would not give an empty array.
  const json expected = {
      {"error", nullptr},
      {"result",
       {{"data", {{"input_devices", json::array()}, {"output_devices", json::array()}}}}}};
  EXPECT_EQ(devices_answer(std::move(*audio)), expected);
  EXPECT_TRUE(logs.contains("Failed to enumerate input devices: "));
  EXPECT_TRUE(logs.contains("Using empty input devices list due to enumeration failure"));
  EXPECT_TRUE(logs.contains("Failed to enumerate output devices: "));
  // The listing of processes fails separately from the two device lists, and this line also names
  // the cause.
  EXPECT_TRUE(logs.contains(
      "[Windows Audio] Process enumeration failed: Device enumerator failed: cannot connect to "
      "the sound server"));
  tavio::log::clear_sinks();
}

}  // namespace
}  // namespace tavio::app
