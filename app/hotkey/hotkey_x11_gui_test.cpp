// The hot key on the test display: keys pressed through XTEST reach the hook through the X11
// keyboard layer, drive a real dictation against a local transcription service, and a chord the
// hook swallows never reaches the focused window.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "app/dictation/desktop/port_desktop.h"
#include "app/dictation/desktop/sim_desktop_port.h"
#include "app/dictation/dictation_command_service.h"
#include "app/dictation/dictation_manager.h"
#include "app/dictation/dictation_state.h"
#include "app/dictation/sounds/dictation_sounds.h"
#include "app/hotkey/hotkey_service.h"
#include "app/widget/widget_controller.h"
#include "platform/keyboard/x11/x11_keyboard.h"
#include "runtime/runtime.h"
#include "shell/app.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/headless_run.h"
#include "shell/testing_support/test_app.h"
#include "testing/local_http_server.h"
#include "testing/eventually.h"
#include "testing/log_capture.h"
#include "testing/uia_target_process.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tavio::app::hotkey {
namespace {

using namespace std::chrono_literals;
using dictation::DictationAudio;
using nlohmann::json;
using testing::LocalHttpServer;
using testing::ScriptedResponse;

using testing::eventually;

// One second of 16 kHz mono silence as a WAV file.
DictationAudio one_second() {
  // One second is 16000 samples of 2 bytes each, so 32000 zero bytes.
  std::string data(32000, '\0');
  // The four zeros after RIFF hold the place of the size field, which is filled in once the total
  // length is known.
  std::string out = "RIFF0000WAVEfmt ";
  // Writes the lowest byte first, as WAV requires: 16000 is 0x3E80, so four bytes come out as 80
  // 3E 00 00.
  auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  // The format chunk in its fixed order: chunk length 16, PCM, one channel, sample rate, bytes per
  // second, bytes per frame, bits per sample. Swapping two calls would corrupt the header.
  put(16, 4), put(1, 2), put(1, 2), put(16000, 4), put(32000, 4), put(2, 2), put(16, 2);
  out += "data";
  put(static_cast<std::uint32_t>(data.size()), 4);
  out += data;
  // The RIFF size leaves out the first 8 bytes: a 44-byte header plus 32000 bytes of data gives
  // 32036. Bytes are overwritten in place, so out.size() stays the same during the loop.
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>(((out.size() - 8) >> (8 * i)) & 0xff);
  return DictationAudio{out, 1000, runtime::wall_now()};
}

// Stands in for a microphone, so the tests need no audio device. It never offers a chunk while
// recording, and stop() returns the same second of silence however long the key was held.
class OneSecondRecorder final : public dictation::DictationRecorder {
 public:
  boost::asio::awaitable<std::expected<void, std::string>> start() override { co_return std::expected<void, std::string>{}; }
  boost::asio::awaitable<std::expected<std::optional<DictationAudio>, std::string>> drain_chunk()
      override {
    co_return std::optional<DictationAudio>{};
  }
  boost::asio::awaitable<std::expected<DictationAudio, std::string>> stop() override {
    co_return one_second();
  }
  boost::asio::awaitable<std::expected<void, std::string>> cancel() override {
    co_return std::expected<void, std::string>{};
  }
};

// Presses keys on the display as a keyboard would.
class XTestKeys {
 public:
  // A null name makes Xlib use the DISPLAY variable. The connection is opened when the fixture is
  // constructed, before SetUp checks that variable.
  XTestKeys() : display_(XOpenDisplay(nullptr)) {}
  ~XTestKeys() {
    // XOpenDisplay returns null when it cannot connect, and there is then nothing to close.
    if (display_) XCloseDisplay(display_);
  }
  void key(const char* keysym, bool down) {
    // XTEST presses physical keys, not characters, so the keysym name is first mapped to a keycode
    // of the current layout. Shift has to be pressed separately to get a capital.
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysym));
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    // Xlib buffers requests. XSync sends them and waits until the server has processed them, so
    // the key is really down or up when this returns and later sleeps measure the hold.
    XSync(display_, False);
  }
  void tap(const char* keysym) {
    key(keysym, true);
    std::this_thread::sleep_for(30ms);
    key(keysym, false);
  }

 private:
  Display* display_;
};

// Ties together the simulated window that is added, the one activated and the one whose text is
// read at the end.
constexpr std::int64_t kEditor = 7;

// Assembles the hot-key service with real X11 input at one end and a simulated desktop at the
// other. A key press travels through the hook to the dictation manager, which uses the fake
// recorder and the local server and types into the simulated window. The app's events are
// collected as text for the tests to check.
class HotkeyDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs the test display (scripts/services.sh)";
    shell::Builder builder;
    builder.manage(transcript).manage(target_state);
    auto backend = std::make_unique<shell::HeadlessBackend>();
    // The backend is moved into the build below, so this pointer is taken first. HeadlessRun needs
    // it afterwards.
    auto* headless = backend.get();
    auto widget_window = shell::test::window("dictation-widget", false);
    widget_window.focusable = false;
    auto built = builder.build(
        shell::test::context({shell::test::window("main"), widget_window}), std::move(backend));
    ASSERT_TRUE(built.has_value());
    run = std::make_unique<shell::HeadlessRun>(std::move(*built), *headless);
    app = run->app();
    for (auto name : {"dictation:start", "dictation:processing", "dictation:result",
                      "hotkey:key_captured", "hotkey:chord_committed", "widget:escape-pressed"}) {
      // Events are stored as the name, a space and the JSON payload; the tests cut off the name by
      // its length. The lock is needed because tests read the list while handlers may still be
      // appending.
      app->listen(name, [this](const shell::Event& e) {
        std::lock_guard lock(events_mutex);
        events.push_back(e.name + " " + e.payload.dump());
      });
    }
    server.on("POST", "/transcribe-chunk-dictation",
              ScriptedResponse::json(R"({"text":"hello world"})"));
    // The server speaks HTTPS with its own certificate authority, so the client is given that CA
    // file to accept the connection.
    manager = std::make_shared<dictation::DictationManager>(
        std::make_shared<dictation::DictationServices>(dictation::DictationServicesOptions{
            .request_timeout = 5s, .ca_file = server.ca_file(), .make_runtime = {}}));
    manager->set_recorder(std::make_shared<OneSecondRecorder>());
    port->add_window({{kEditor, 4242, "Gedit"}, "gedit", true, true, ""});
    // The window must be in front when dictation starts, since the transcript is expected in it.
    port->activate(kEditor);
    manager->set_desktop(std::make_shared<dictation::PortDesktop>(port, 1));
    widget = std::make_shared<widget::WidgetController>(
        widget::WidgetController::Options{.hit_rect_state = {},
                                          .last_transcript = transcript,
                                          .copy_text = {},
                                          .ready_wait = 2s,
                                          .topmost_period = 3s});
    ListenerOptions options;
    options.hook_start_delay = 0ms;
    options.pump_timeout = 100ms;
    hotkey = std::make_shared<HotkeyService>(HotkeyService::Parts{
        .manager = manager,
        .sounds = nullptr,
        .widget = widget,
        .keyboard = [] { return platform::keyboard::x11::open_x11_keyboard().value(); },
        .listener = options});
    dictation::DictationSounds::Options quiet;
    // Opening the output always fails, so no sound device is needed.
    quiet.open_output = []() -> dictation::DictationSounds::OutputOpener::result_type {
      return std::unexpected(std::string("no output in this test"));
    };
    commands = std::make_shared<HotkeyDictationCommands>(
        std::make_shared<dictation::DictationCommandService>(
            manager, std::make_shared<dictation::DictationSounds>(std::move(quiet))),
        hotkey);
  }
  void TearDown() override {
    // A failed assertion in SetUp still leads here, possibly before the service was created.
    // Stopping it now ends its work while the other members still exist.
    if (hotkey) hotkey->stop_at_exit();
  }

  // Called only by tests that need a working dictation. Without it a start is answered with
  // "Dictation not configured", which the swallowed-chord test relies on.
  void configure() {
    dictation::DictationConfig config;
    config.transcription_base_url = server.base_url();
    config.auth_token = "tok";
    config.languages = {"en"};
    auto rt = manager->services().runtime();
    // A fatal assertion leaves only this helper, not the calling test.
    ASSERT_TRUE(rt.has_value());
    (*rt)->block_on(manager->apply_config(config));
  }
  // Polls until the listener has stored a hook, since installation happens asynchronously. Keys
  // pressed earlier could be missed.
  bool hook_installed() {
    return eventually([&] {
      auto& state = hotkey->listener().listener_state();
      std::lock_guard lock(state.hook_mutex);
      return state.hook != nullptr;
    });
  }
  // The widget page's ready report.
  void widget_ready() {
    widget->mark_content_ready();
    if (widget->take_warmup_pending()) widget->finish_widget_warmup(*app);
  }
  // Returns a copy in order of arrival. The prefix "hotkey:" matches both captured keys and
  // commits, so their relative order can be checked.
  std::vector<std::string> events_named(std::string_view prefix) {
    std::lock_guard lock(events_mutex);
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e.starts_with(prefix)) out.push_back(e);
    }
    return out;
  }

  // Declared first, so it is already capturing when the other members are built and is destroyed
  // last.
  testing::LogCapture log{"info"};
  LocalHttpServer server{LocalHttpServer::Scheme::https};
  std::unique_ptr<shell::HeadlessRun> run;
  std::optional<shell::AppHandle> app;
  std::shared_ptr<LastTranscriptState> transcript = std::make_shared<LastTranscriptState>();
  std::shared_ptr<DictationTargetState> target_state = std::make_shared<DictationTargetState>();
  std::shared_ptr<dictation::SimDesktopPort> port = std::make_shared<dictation::SimDesktopPort>();
  std::shared_ptr<dictation::DictationManager> manager;
  std::shared_ptr<widget::WidgetController> widget;
  std::shared_ptr<HotkeyService> hotkey;
  std::shared_ptr<HotkeyDictationCommands> commands;
  std::mutex events_mutex;
  std::vector<std::string> events;
  XTestKeys keys;
};

// Runs dictation, Escape and two key captures over one hook. The event list is never cleared, so
// later steps count on the events of earlier ones.
TEST_F(HotkeyDesktop, HoldingRightCtrlDictatesIntoTheTargetAndKeyCaptureReportsKeys) {
  configure();
  commands->set_enabled(true, CommandContext{*app, "main"});
  ASSERT_TRUE(hook_installed());
  // The first switch-on primes the audio path with a throwaway recording.
  ASSERT_TRUE(eventually([&] { return log.contains("[Dictation] Audio prime complete"); }));
  widget_ready();

  keys.key("Control_R", true);
  ASSERT_TRUE(eventually([&] { return !events_named("dictation:start").empty(); }));
  // Keeps the key down beyond the 400 ms hold limit, so the release ends a hold and not a first
  // tap.
  std::this_thread::sleep_for(600ms);
  keys.key("Control_R", false);
  ASSERT_TRUE(eventually([&] { return !events_named("dictation:result").empty(); }));

  // The offset skips "dictation:start" and its space, 15 + 1 characters. For "dictation:result"
  // below it is 17.
  auto started = json::parse(events_named("dictation:start")[0].substr(16));
  EXPECT_EQ(started["recordingStarted"], true);
  EXPECT_EQ(started["dictationId"].get<std::string>().size(), 36u);
  EXPECT_EQ(events_named("dictation:processing").size(), 1u);
  auto result = json::parse(events_named("dictation:result")[0].substr(17));
  EXPECT_EQ(result["result"]["type"], "success") << result.dump();
  EXPECT_EQ(result["result"]["text"], "hello world");
  EXPECT_EQ(port->window_text(kEditor), "hello world");
  EXPECT_TRUE(widget->visible());

  // Escape while the widget shows is the widget's, and cancels nothing when nothing records.
  std::this_thread::sleep_for(300ms);
  keys.tap("Escape");
  ASSERT_TRUE(eventually([&] { return !events_named("widget:escape-pressed").empty(); }));
  EXPECT_EQ(events_named("widget:escape-pressed")[0], "widget:escape-pressed null");

  // A modifier-only chord: reported, then committed on its release, which ends the capture.
  hotkey->clear_captured_modifiers();
  // The mask is cleared before capturing starts, so modifiers left from an earlier capture cannot
  // show up in this one.
  hotkey->set_capturing(true);
  std::this_thread::sleep_for(300ms);
  keys.key("Control_L", true);
  keys.key("Control_L", false);
  // Waits for both events, as the indexes below would otherwise run past the end.
  ASSERT_TRUE(eventually([&] { return events_named("hotkey:").size() >= 2; }));
  auto reported = events_named("hotkey:");
  EXPECT_NE(reported[0].find(R"("keyName":"ControlLeft")"), std::string::npos) << reported[0];
  EXPECT_EQ(reported[1], "hotkey:chord_committed {}");
  // The flag is changed on another thread, so it is polled and not read once.
  EXPECT_TRUE(eventually([&] { return !hotkey->listener().hook_state().key_capture_active; }));
  // A plain key ends a capture at once.
  hotkey->clear_captured_modifiers();
  hotkey->set_capturing(true);
  std::this_thread::sleep_for(300ms);
  keys.tap("F9");
  ASSERT_TRUE(eventually([&] { return events_named("hotkey:").size() >= 3; }));
  // This is the third hotkey event, after the two from the modifier chord. F9 is virtual key 0x78,
  // which is 120.
  EXPECT_NE(events_named("hotkey:")[2].find(R"("vkCode":120)"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return !hotkey->listener().hook_state().key_capture_active; }));
}

// A real window process records what it receives. If the chord leaked, Shift with d would appear
// there as "entry D".
TEST_F(HotkeyDesktop, ASwallowedChordNeverReachesTheFocusedWindow) {
  testing::UiaTargetProcess target;
  ASSERT_TRUE(target.wait_ready());
  // The chord is set before the service is enabled, so the default one is never active here.
  hotkey->set_hotkey({"ShiftLeft"}, std::string("KeyD"));
  ASSERT_TRUE(hotkey->set_enabled(true, *app));
  ASSERT_TRUE(hook_installed());
  widget_ready();
  std::this_thread::sleep_for(300ms);

  keys.key("Shift_L", true);
  keys.tap("d");
  keys.key("Shift_L", false);
  // This key is outside the chord and comes last. Once the window reports it, a leaked D sent
  // earlier would already be in its lines, so the check below need not wait.
  keys.tap("x");
  ASSERT_TRUE(target.wait_line("entry x")) << "typed keys still reach the window:\n" << [&] {
    std::string all;
    for (const auto& line : target.lines()) all += line + "\n";
    return all;
  }();
  for (const auto& line : target.lines()) EXPECT_EQ(line.find("entry D"), std::string::npos) << line;
  // The chord did reach the hot key: dictation was asked to start (it is not configured).
  ASSERT_TRUE(eventually([&] { return !events_named("dictation:start").empty(); }));
  EXPECT_NE(events_named("dictation:start")[0].find("Dictation not configured"), std::string::npos);
}

}  // namespace
}  // namespace tavio::app::hotkey
