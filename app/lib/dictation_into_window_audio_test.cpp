// One whole dictation on this machine's real parts: a tone played into a test microphone on the
// private PulseAudio daemon is recorded by the plugin's dictation capture, sent to an HTTPS
// transcription double, and the answer is pasted into a GTK window on the test display, with the
// user's clipboard text put back afterwards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/dictation/desktop/port_desktop.h"
#include "app/dictation/desktop/x11_desktop_port.h"
#include "app/dictation/dictation_manager.h"
#include "app/dictation/dictation_services.h"
#include "app/dictation/dictation_state.h"
#include "app/lib/dictation_recorder_join.h"
#include "platform/audio/pulse/pulse_host.h"
#include "platform/audio/pulse/test_server_tools.h"
#include "platform/clipboard/x11/x11_clipboard.h"
#include "plugins/audio-recorder/dictation/dictation_capture.h"
#include "plugins/audio-recorder/shared/device.h"
#include "runtime/runtime.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/headless_run.h"
#include "shell/testing_support/test_app.h"
#include "testing/local_http_server.h"
#include "testing/temp_dir.h"
#include "testing/uia_target_process.h"

namespace tavio::app {
namespace {

namespace tools = platform::audio::pulse::test_tools;
using namespace std::chrono_literals;

// The 16-bit mono samples of the WAV file inside an upload.
std::vector<float> wav_samples(const std::string& wav) {
  std::vector<float> out;
  for (std::size_t i = 44; i + 1 < wav.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(wav[i]);
    const auto hi = static_cast<unsigned char>(wav[i + 1]);
    out.push_back(static_cast<float>(static_cast<std::int16_t>(lo | (hi << 8))) / 32768.0f);
  }
  return out;
}

bool wait_active(dictation::DesktopPort& port, std::int64_t window) {
  for (int i = 0; i < 200; ++i) {
    auto active = port.active_window();
    if (active && active->id == window) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::int64_t window_of(dictation::DesktopPort& port, pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    auto active = port.active_window();
    if (active && active->process_id == static_cast<std::uint32_t>(pid)) return active->id;
    std::this_thread::sleep_for(20ms);
  }
  return 0;
}

TEST(DictationIntoWindow, APlayedToneIsTranscribedAndPastedWithTheClipboardPutBack) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  if (!tools::private_server_available()) GTEST_SKIP() << "no private PulseAudio daemon";
  tools::TestDevices devices("Into");
  ASSERT_TRUE(devices.loaded());
  testing::TempDir dir;
  const auto tone = dir.path() / "tone.wav";
  tools::write_tone(tone, 1000, 6.0);

  testing::LocalHttpServer server{testing::LocalHttpServer::Scheme::https};
  server.on("POST", "/transcribe-chunk-dictation",
            testing::ScriptedResponse::json(R"({"text":"Blutdruck 120 zu 80"})"));

  // The application: its managed dictation state, a headless window, the real recorder.
  shell::Builder builder;
  auto transcript = std::make_shared<LastTranscriptState>();
  auto target_state = std::make_shared<DictationTargetState>();
  builder.manage(transcript).manage(target_state);
  auto backend = std::make_unique<shell::HeadlessBackend>();
  auto* headless = backend.get();
  auto built = builder.build(shell::test::context({shell::test::window("main")}), std::move(backend));
  ASSERT_TRUE(built.has_value());
  shell::HeadlessRun run(std::move(*built), *headless);
  shell::AppHandle app = run.app();

  auto services = std::make_shared<dictation::DictationServices>(dictation::DictationServicesOptions{
      .request_timeout = 10s, .ca_file = server.ca_file(), .make_runtime = {}});
  auto capture = std::make_shared<audio_recorder::DictationCapture>(
      audio_recorder::MicrophoneSource{platform::audio::pulse::make_pulse_host()});
  runtime::Runtime rt(runtime::Runtime::Options{.worker_threads = 2});
  rt.block_on(capture->input_device()->set(
      audio_recorder::device_id_for_name(devices.mic_description(), false)));
  auto manager = std::make_shared<dictation::DictationManager>(services);
  manager->set_recorder(join_dictation_recorder(capture, services));
  auto port = dictation::open_x11_desktop_port(std::make_shared<platform::atspi::AtspiWorker>());
  ASSERT_TRUE(port);
  manager->set_desktop(
      std::make_shared<dictation::PortDesktop>(port, static_cast<std::uint32_t>(::getpid())));
  dictation::DictationConfig config;
  config.transcription_base_url = server.base_url();
  config.auth_token = "tok";
  config.languages = {"de"};
  ASSERT_TRUE(rt.block_on(manager->apply_config(config)));

  // The user works in a text field of another program (one that is not on the accessibility
  // bus, so the text goes in by paste) and has text of their own on the clipboard.
  testing::UiaTargetProcess::Options options;
  options.entry_text = "Befund: ";
  testing::UiaTargetProcess target(options);
  ASSERT_TRUE(target.wait_ready());
  const std::int64_t window = window_of(*port, target.pid());
  ASSERT_NE(window, 0);
  ASSERT_TRUE(port->focus_window(window) || wait_active(*port, window));
  auto user = platform::clipboard::open_x11_clipboard();
  ASSERT_TRUE(user);
  ASSERT_TRUE(user->write_text("user text"));

  auto started = rt.block_on(manager->start(app));
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(target_state->get());
  EXPECT_EQ(target_state->get()->window, window);
  tools::Player player(tone, devices.feed_sink());
  std::this_thread::sleep_for(3s);
  auto result = rt.block_on(manager->stop_with_events(app));
  player.stop();
  ASSERT_TRUE(std::holds_alternative<dictation::DictationResult::Success>(result.value))
      << result.debug_text();
  EXPECT_EQ(std::get<dictation::DictationResult::Success>(result.value).text,
            "Blutdruck 120 zu 80");

  EXPECT_TRUE(target.wait_line("entry Befund: Blutdruck 120 zu 80"));
  std::optional<std::string> clipboard;
  for (int i = 0; i < 100 && clipboard != "user text"; ++i) {
    auto read = user->read();
    clipboard = read ? read->text : std::nullopt;
    if (clipboard != "user text") std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(clipboard, "user text");

  // What went to the transcription service is the tone, as 16 kHz mono audio.
  std::string upload;
  for (const auto& request : server.requests()) {
    if (request.method != "POST") continue;
    for (const auto& part : request.parts) {
      if (part.content.starts_with("RIFF")) upload = part.content;
    }
  }
  ASSERT_GT(upload.size(), 44u + 2 * 16000u);
  const auto samples = wav_samples(upload);
  const std::vector<float> tail(samples.end() - 16000, samples.end());
  EXPECT_GT(tools::tone_power(tail, 1000, 16000), 100 * tools::tone_power(tail, 3000, 16000));
  EXPECT_GT(tools::tone_power(tail, 1000, 16000), 0.001);
}

}  // namespace
}  // namespace tavio::app
