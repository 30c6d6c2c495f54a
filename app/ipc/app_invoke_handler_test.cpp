#include "app/ipc/app_invoke_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "app/audio/capture_devices/recording_device_list.h"
#include "app/ipc/device_integration_commands.h"
#include "app/ipc/dictation_commands.h"
#include "app/ipc/hotkey_widget_controls.h"
#include "app/ipc/online_session_commands.h"
#include "app/ipc/recorder_commands.h"
#include "app/ipc/session_engine_commands.h"
#include "app/ipc/system_commands.h"
#include "platform/audio/sim/sim_host.h"
#include "platform/audio/sim/sim_sessions.h"
#include "plugins/audio-recorder/dictation/dictation_input_choice.h"
#include "shell/headless/headless_run.h"
#include "shell/testing_support/test_app.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tavio::app {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;
using nlohmann::json;
using shell::IpcReply;

// Stand-ins for the managed states start-up registers.
// A command, its payload and the outcome the page sees.
struct CommandCase {
  std::string cmd;
  json payload;
  std::string want;
};

struct RecordingStateStub {};
struct OnlineSessionStub {};
struct SessionEngineStub {};
struct SyncStateStub {};
struct AutoSessionStub {};
struct WifiStub {};
struct HitRectStub {};
struct TranscriptStub {};

// Every body a fake runs leaves one line here, so a test can tell what ran and with what.
class Journal {
 public:
  void note(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

std::string flag(bool v) { return v ? "true" : "false"; }
std::string opt(const std::optional<std::string>& v) { return v ? *v : "none"; }

class FakeRecorder final : public RecorderCommands {
 public:
  explicit FakeRecorder(Journal& journal) : journal_(journal) {}
  // No lock behind these answers: no line to keep.
  runtime::LockPlace reserve_place(const shell::AppHandle&) override { return {}; }
  std::vector<std::filesystem::path> working_files_in_use(const shell::AppHandle&) override {
    return in_use;
  }
  std::vector<std::filesystem::path> in_use;
  Answer<std::string> start_recording(GetRecordingStartParams p, CommandContext ctx) override {
    journal_.note("start_recording " + p.recording_devices.input_device_name + "|" +
                  p.recording_devices.output_device_name + "|" + p.session_id + "|" + flag(p.use_v2_recorder) +
                  " from " + ctx.window_label);
    co_return IpcResponse<std::string>::success("Listening on " + p.recording_devices.input_device_name + " and " +
                                                p.recording_devices.output_device_name);
  }
  Answer<std::string> start_recording_without_clearing(GetRecordingStartParams, CommandContext) override {
    journal_.note("start_recording_without_clearing");
    co_return IpcResponse<std::string>::success("resumed");
  }
  Answer<std::string> stop_recording(GetRecordingActionParams, CommandContext) override {
    journal_.note("stop_recording");
    co_return ipc_response_from_recorder_result(std::expected<std::string, ChainedError>(std::unexpected(
        ChainedError::record_error(9, "WAV file operation error: disk full").context("Failed to stop recording"))));
  }
  Answer<Unit> stop_recording_without_backup_file(GetRecordingActionParams, CommandContext) override {
    co_return IpcResponse<>::success();
  }
  Answer<Unit> pause_recording(GetRecordingActionParams p, CommandContext) override {
    journal_.note("pause_recording v2=" + flag(p.use_v2_recorder));
    co_return IpcResponse<>::success();
  }
  Answer<Unit> resume_recording(GetRecordingActionParams p, CommandContext) override {
    journal_.note("resume_recording v2=" + flag(p.use_v2_recorder));
    co_return ipc_response_from_recorder_result(
        std::expected<void, ChainedError>(std::unexpected(ChainedError("Recording not paused"))));
  }
  Answer<std::string> get_current_recording(GetCurrentRecordingParams p, CommandContext ctx) override {
    journal_.note("get_current_recording smallest=" + flag(p.should_use_smallest) + " from " + ctx.window_label);
    co_return IpcResponse<std::string>::success("/chunks/recording-1.mp3");
  }
  Answer<std::string> get_recording_backup_file(GetRecordingBackupParams, CommandContext) override {
    co_return IpcResponse<std::string>::success("/audio/recording-backup.mp3");
  }
  Answer<RecorderStatus> get_recording_state(CommandContext) override {
    journal_.note("get_recording_state");
    co_return IpcResponse<RecorderStatus>::success(RecorderStatus::recording);
  }
  Answer<Unit> cleanup_recordings(CommandContext) override { co_return IpcResponse<>::success(); }
  Answer<std::string> inspect_audio_file(CommandContext) override {
    co_return IpcResponse<std::string>::success("/tmp/microphone_recorded.wav");
  }
  // A path whose bytes are not UTF-8 cannot be written as JSON.
  Answer<std::string> inspect_speaker_file(CommandContext) override {
    co_return IpcResponse<std::string>::success("/tmp/speaker_\xff.wav");
  }
  Answer<audio::RecordingDevices> get_recording_device_names(CommandContext) override {
    co_return IpcResponse<audio::RecordingDevices>::success({"Mic", "Speakers"});
  }
  Answer<Unit> initialize_screen_capture(CommandContext) override { co_return IpcResponse<>::success(); }
  Answer<bool> screencapture_permission_granted(CommandContext) override {
    co_return IpcResponse<bool>::success(true);
  }
  Answer<bool> screencapture_permission_granted_v2() override { co_return IpcResponse<bool>::success(false); }

 private:
  Journal& journal_;
};

class FakeOnlineSession final : public OnlineSessionCommands {
 public:
  explicit FakeOnlineSession(Journal& journal) : journal_(journal) {}
  runtime::LockPlace reserve_place(const shell::AppHandle&) override { return {}; }
  Result<void> start(StartSessionParams p, CommandContext) override {
    journal_.note("online start " + p.session_id + " user=" + opt(p.user_id));
    if (p.base_url.empty()) co_return std::unexpected(OnlineSessionError::not_configured("base \"url\" missing"));
    co_return std::expected<void, OnlineSessionError>();
  }
  Result<std::optional<OnlineSessionSummary>> stop(std::optional<bool> interrupted, std::optional<std::string> user,
                                                   CommandContext) override {
    journal_.note("online stop interrupted=" + (interrupted ? flag(*interrupted) : "none") + " user=" + opt(user));
    if (interrupted.value_or(false)) co_return std::optional<OnlineSessionSummary>();
    co_return OnlineSessionSummary{(std::uint64_t{1} << 53) + 7, 4, 120000};
  }
  Result<OnlineSessionStatus> get_state(CommandContext) override {
    co_return OnlineSessionStatus{"s1", std::nullopt, true, false, 10, 1, std::nullopt};
  }
  Result<void> refresh_token(RefreshTokenParams p, CommandContext) override {
    journal_.note("online refresh " + std::to_string(p.token.size()) + " chars");
    co_return std::expected<void, OnlineSessionError>();
  }

 private:
  Journal& journal_;
};

class FakeEngine final : public SessionEngineCommands {
 public:
  explicit FakeEngine(Journal& journal) : journal_(journal) {}
  Result start(std::string user, CommandContext) override {
    journal_.note("engine start " + user);
    co_return std::expected<void, json>();
  }
  Result provide_token(std::string, std::string base_url, CommandContext) override {
    journal_.note("engine token for " + base_url);
    co_return std::unexpected(json{{"message", "Engine not running"}, {"error_code", "SESSION_ENGINE_NOT_RUNNING"}});
  }
  Result clear_token(CommandContext) override {
    journal_.note("engine clear");
    co_return std::expected<void, json>();
  }
  Result invalidate_note_defaults_cache(CommandContext) override { co_return std::expected<void, json>(); }

 private:
  Journal& journal_;
};

class FakeDevices final : public DeviceIntegrationCommands {
 public:
  explicit FakeDevices(Journal& journal) : journal_(journal) {}
  runtime::LockPlace reserve_device_place(const shell::AppHandle&) override { return {}; }
  Done bulk_download_start(std::string user, std::string serial, CommandContext) override {
    journal_.note("bulk start " + user + " " + serial);
    co_return std::expected<void, json>();
  }
  Done bulk_download_stop(CommandContext) override { co_return std::expected<void, json>(); }
  Value list_interrupted_sessions(std::string user, CommandContext) override {
    journal_.note("interrupted " + user);
    co_return json::array({json{{"sessionId", "s9"}}});
  }
  Value session_engine_retry_failed(std::string user, CommandContext) override {
    journal_.note("retry " + user);
    co_return json(2);
  }
  OptionalText auto_session_get_or_wait(CommandContext) override {
    co_return std::optional<std::string>();
  }
  Done auto_session_set_current_route_session(std::optional<std::string> id, CommandContext) override {
    journal_.note("route " + opt(id));
    co_return std::expected<void, json>();
  }
  Done auto_session_provide_auth(std::string, std::string, CommandContext) override {
    co_return std::expected<void, json>();
  }
  Done auto_session_clear_auth(CommandContext) override { co_return std::expected<void, json>(); }
  Done auto_bulk_sync_provide_auth(std::string user, std::optional<std::string> serial, CommandContext) override {
    journal_.note("auto sync " + user + " " + opt(serial));
    co_return std::expected<void, json>();
  }
  Done auto_bulk_sync_clear_auth(CommandContext) override { co_return std::expected<void, json>(); }
  Done quorvelle_setup_set_active(bool active, CommandContext) override {
    journal_.note("setup active " + flag(active));
    co_return std::expected<void, json>();
  }
  Value quorvelle_consume_migration_outcome(CommandContext) override { co_return json(nullptr); }
  Done wifi_setup(CommandContext) override {
    co_return std::unexpected(json{{"message", "no hotspot"}, {"error_code", "QUORVELLE_WIFI"}});
  }
  Value wifi_status(CommandContext) override { co_return json{{"active", false}}; }
  Done wifi_teardown(CommandContext) override { co_return std::expected<void, json>(); }

 private:
  Journal& journal_;
};

class FakeDictation final : public DictationCommands, public audio_recorder::DictationInputDevice {
 public:
  explicit FakeDictation(Journal& journal) : journal_(journal) {}
  void set_enabled(bool enabled, CommandContext) override { journal_.note("enabled " + flag(enabled)); }
  void set_hotkey(std::vector<std::string> modifiers, std::optional<std::string> key) override {
    std::string line = "hotkey";
    for (const auto& m : modifiers) line += " " + m;
    journal_.note(line + " key=" + opt(key));
  }
  void play_sound(SoundCue cue) override { journal_.note("sound " + std::to_string(static_cast<int>(cue))); }
  void init_audio() override { journal_.note("init audio"); }
  awaitable<std::expected<void, std::string>> set_config(DictationConfigArgs args) override {
    journal_.note("config " + args.transcription_base_url + " languages=" + std::to_string(args.languages.size()) +
                  " country=" + opt(args.country) +
                  " context=" + (args.user_context ? args.user_context->clinician_surname : "none"));
    if (args.transcription_base_url.starts_with("http:")) {
      co_return std::unexpected("transcription_base_url: Base URL must use HTTPS");
    }
    co_return std::expected<void, std::string>();
  }
  awaitable<std::expected<json, std::string>> stop(CommandContext) override {
    co_return json{{"type", "success"}, {"text", "Hallo"}};
  }
  awaitable<std::expected<void, std::string>> cancel() override {
    co_return std::unexpected("Failed to cancel recording: not recording");
  }
  awaitable<bool> is_configured() override { co_return true; }
  awaitable<std::expected<void, std::string>> select(std::optional<std::string> name) override {
    journal_.note("input device " + opt(name));
    co_return std::expected<void, std::string>();
  }

 private:
  Journal& journal_;
};

class FakeWidget final : public WidgetControl, public ChordCapture {
 public:
  explicit FakeWidget(Journal& journal) : journal_(journal) {}
  void store_hit_rect(std::optional<WidgetHitRectPayload> rect) override {
    journal_.note(rect ? fmt::format("store {} {} {} {}", rect->x, rect->y, rect->width, rect->height)
                       : std::string("store none"));
  }
  void apply_click_through(const shell::AppHandle&, std::optional<WidgetHitRectPayload> rect) override {
    journal_.note(rect ? "apply rect" : "apply none");
  }
  void show(const shell::AppHandle&) override { journal_.note("show"); }
  void hide(const shell::AppHandle&) override { journal_.note("hide"); }
  void mark_content_ready() override { journal_.note("ready"); }
  bool take_warmup_pending() override { return std::exchange(warmup_pending, false); }
  bool take_show_pending() override { return std::exchange(show_pending, false); }
  void show_widget_window(const shell::AppHandle&) override { journal_.note("show window"); }
  void finish_widget_warmup(const shell::AppHandle&) override { journal_.note("finish warmup"); }
  std::optional<std::string> last_transcript() override { return transcript; }
  CopyTranscriptOutcome copy_last_transcript() override { return copy; }
  void clear_captured_modifiers() override {
    mask = 0;
    journal_.note("clear mask");
  }
  void set_capturing(bool on) override {
    capturing = on;
    journal_.note("capturing " + flag(on));
  }

  bool warmup_pending = false;
  bool show_pending = false;
  std::optional<std::string> transcript;
  CopyTranscriptOutcome copy = CopyTranscriptOutcome::copied;
  int mask = 0x11;
  bool capturing = false;

 private:
  Journal& journal_;
};

class FakeSystem final : public SystemQueries, public WindowChrome {
 public:
  explicit FakeSystem(Journal& journal) : journal_(journal) {}
  std::expected<KeyboardLayoutResult, std::string> get_keyboard_layout() override {
    return std::unexpected("invalid UTF-16 from GetKeyboardLayoutNameW: invalid utf-16: lone surrogate found");
  }
  bool check_accessibility_permission(CommandContext) override { return true; }
  bool request_accessibility_permission(CommandContext) override { return true; }
  Done show_window_system_menu(SystemMenuLabels labels, CommandContext ctx) override {
    journal_.note("menu " + labels.close + " on " + ctx.window_label);
    co_return std::expected<void, std::string>();
  }
  Done show_window_snap_overlay() override {
    co_return std::unexpected("show_snap_overlay task failed: no input");
  }
  bool collapse_window(CommandContext ctx) override {
    journal_.note("collapse " + ctx.window_label);
    return true;
  }
  bool expand_window(CommandContext) override { return false; }

 private:
  Journal& journal_;
};

// The states a test registers (all by default) and whether the subsystems are there.
struct Wiring {
  std::set<ManagedStateKey> missing_states;
  bool with_subsystems = true;
  bool with_data_folder = true;
  bool with_device_list = false;
};

class Dispatcher : public ::testing::Test {
 protected:
  void start(Wiring setup = {}) {
    shell::Builder builder;
    AppCommandServices services;
    auto add = [&]<typename T>(ManagedStateKey key) {
      services.states.add<T>(key);
      if (!setup.missing_states.contains(key)) builder.manage(std::make_shared<T>());
    };
    add.operator()<RecordingStateStub>(ManagedStateKey::recording_state);
    add.operator()<OnlineSessionStub>(ManagedStateKey::quorvelle_online_session);
    add.operator()<SessionEngineStub>(ManagedStateKey::session_engine_state);
    add.operator()<SyncStateStub>(ManagedStateKey::quorvelle_sync_state);
    add.operator()<AutoSessionStub>(ManagedStateKey::auto_session_manager);
    add.operator()<WifiStub>(ManagedStateKey::wifi_transfer_manager);
    add.operator()<HitRectStub>(ManagedStateKey::widget_hit_rect_state);
    add.operator()<TranscriptStub>(ManagedStateKey::last_transcript_state);
    if (setup.with_subsystems) {
      recorder = std::make_shared<FakeRecorder>(journal);
      services.recorder = recorder;
      services.online_session = std::make_shared<FakeOnlineSession>(journal);
      services.session_engine = std::make_shared<FakeEngine>(journal);
      services.device_integration = std::make_shared<FakeDevices>(journal);
      auto dictation = std::make_shared<FakeDictation>(journal);
      services.dictation = dictation;
      services.dictation_input = dictation;
      widget = std::make_shared<FakeWidget>(journal);
      services.widget = widget;
      services.chord_capture = widget;
      auto system = std::make_shared<FakeSystem>(journal);
      services.system = system;
      services.window_chrome = system;
    }
    if (setup.with_data_folder) {
      services.ensure_data_dir = [dir = data] {
        fs::create_directories(dir);
        return dir;
      };
    }
    if (setup.with_device_list) {
      auto host = std::make_shared<platform::audio::sim::SimHost>();
      host->set_default_input(host->add_input_device("USB Mic"));
      host->set_default_output(host->add_output_device("Speakers"));
      auto sessions = std::make_shared<platform::audio::sim::SimAudioSessionEnumerator>();
      sessions->add_endpoint()->set_sessions(std::vector<platform::audio::AudioSession>{});
      auto processes = std::make_shared<audio::AudioSessionProcesses>(
          sessions, std::make_shared<platform::audio::sim::SimProcessTable>(),
          std::make_shared<platform::audio::sim::SimIconLoader>());
      builder.manage(std::make_shared<audio::RecordingDeviceList>(host, processes));
    }
    auto handler = make_app_invoke_handler(std::move(services));
    builder.invoke_handler([this, handler](shell::Call& call) {
      handled.note(call.command);
      return handler(call);
    });
    auto backend = std::make_unique<shell::HeadlessBackend>();
    auto* headless = backend.get();
    auto app = builder.build(shell::test::context({shell::test::window("main"), shell::test::window("overlay")}),
                             std::move(backend));
    ASSERT_TRUE(app.has_value()) << app.error().message();
    run = std::make_unique<shell::HeadlessRun>(std::move(*app), *headless);
  }

  IpcReply call(std::string cmd, json payload = json::object(), std::string window = "main") {
    return shell::test::answer(run->page(window)->invoke(std::move(cmd), std::move(payload)));
  }
  // The answer as the page sees it: "ok <json>" or "rejected <json>".
  std::string outcome(std::string cmd, json payload = json::object(), std::string window = "main") {
    auto reply = call(std::move(cmd), std::move(payload), std::move(window));
    return std::string(reply.ok ? "ok " : "rejected ") + shell::test::payload(reply).dump();
  }

  // An expected answer written with its keys in envelope order, as the page receives it: the
  // shell carries answers as plain JSON values, whose object keys are sorted.
  static std::string as_received(std::string_view expected) {
    auto blank = expected.find(' ');
    return std::string(expected.substr(0, blank + 1)) + json::parse(expected.substr(blank + 1)).dump();
  }

  testing::TempDir temp;
  fs::path data = temp.path() / "share/Tavio_data";
  Journal journal;
  Journal handled;
  std::shared_ptr<FakeWidget> widget;
  std::shared_ptr<FakeRecorder> recorder;
  std::unique_ptr<shell::HeadlessRun> run;
};

// The full command table: every name and whether it runs in the call or as a task.
TEST(CommandTable, HoldsTheSeventyFourNamesWithTheirKinds) {
  const std::vector<std::string_view> sync = {
      "get_audio_files_in_session", "remove_recording_file", "remove_directory", "get_directory_size",
      "open_mic_privacy_settings", "collapse_window", "expand_window", "get_keyboard_layout",
      "get_cpu_architecture", "exit", "dictation_set_enabled", "dictation_play_sound", "dictation_init_audio",
      "dictation_show_restart_dialog", "dictation_set_hotkey", "dictation_start_key_recording",
      "dictation_stop_key_recording", "check_accessibility_permission", "request_accessibility_permission",
      "widget_set_hit_rect", "widget_hide", "widget_show", "widget_copy_transcript", "widget_get_last_transcript",
      "widget_content_ready"};
  const std::vector<std::string_view> task = {
      "start_recording", "start_recording_without_clearing", "stop_recording",
      "stop_recording_without_backup_file", "pause_recording", "resume_recording", "get_current_recording",
      "get_recording_backup_file", "get_recording_state", "cleanup_recordings", "inspect_audio_file",
      "inspect_speaker_file", "get_audio_file_from_path", "get_recording_device_names",
      "get_available_audio_devices", "initialize_screen_capture", "screencapture_permission_granted",
      "screencapture_permission_granted_v2", "check_microphone_permission", "show_window_system_menu",
      "show_window_snap_overlay", "dictation_set_config", "dictation_set_input_device", "dictation_cancel",
      "dictation_stop", "dictation_is_configured", "session_engine_start", "session_engine_provide_token",
      "session_engine_clear_token", "session_engine_invalidate_note_defaults_cache", "session_engine_retry_failed",
      "quorvelle_session_start", "quorvelle_session_stop", "quorvelle_session_get_state",
      "quorvelle_session_refresh_token", "bulk_download_start", "bulk_download_stop", "list_interrupted_sessions",
      "auto_session_get_or_wait", "auto_session_set_current_route_session", "auto_session_provide_auth",
      "auto_session_clear_auth", "auto_bulk_sync_provide_auth", "auto_bulk_sync_clear_auth",
      "quorvelle_setup_set_active", "quorvelle_consume_migration_outcome", "wifi_setup", "wifi_status",
      "wifi_teardown"};
  ASSERT_EQ(sync.size(), 25u);
  ASSERT_EQ(task.size(), 49u);
  for (auto name : sync) EXPECT_EQ(app_command_kind(name), CommandKind::sync) << name;
  for (auto name : task) EXPECT_EQ(app_command_kind(name), CommandKind::task) << name;
  EXPECT_EQ(app_command_names().size(), 74u);
}

TEST_F(Dispatcher, NearMissNamesAreNotFoundAndPluginCommandsNeverArrive) {
  start();
  for (std::string name : {"Start_recording", "start_recording ", " start_recording", "start_recordings",
                           "start_recordin", "dictation_", "get_recording_", "quorvelle_session_", "exit\n",
                           "GET_CPU_ARCHITECTURE"}) {
    EXPECT_EQ(outcome(name), "rejected " + json("Command " + name + " not found").dump()) << name;
  }
  auto plugin = call("plugin:rpa|screenshot");
  EXPECT_FALSE(plugin.ok);
  for (const auto& seen : handled.lines()) EXPECT_FALSE(seen.starts_with("plugin:")) << seen;
  EXPECT_TRUE(journal.lines().empty());
}

TEST_F(Dispatcher, ASyncAndATaskCommandAnswerWithTheirShapes) {
  start();
  EXPECT_EQ(outcome("get_cpu_architecture"), R"(ok {"error":null,"result":{"data":{"arch":"x86_64"}}})");
  EXPECT_EQ(outcome("check_microphone_permission"), R"(ok {"error":null,"result":{"data":true}})");
  EXPECT_EQ(outcome("dictation_show_restart_dialog"), "ok false");
  EXPECT_EQ(outcome("get_recording_state"), R"(ok {"error":null,"result":{"data":"Recording"}})");
  EXPECT_EQ(outcome("get_keyboard_layout"),
            R"(ok {"error":{"message":"invalid UTF-16 from GetKeyboardLayoutNameW: invalid utf-16: lone surrogate found"},"result":null})");
  EXPECT_EQ(outcome("check_accessibility_permission"), "ok true");
}

TEST_F(Dispatcher, ArgumentsThatCannotBeDecodedRejectWithTheirKeyAndCommand) {
  start();
  for (const auto& c : std::vector<CommandCase>{
           {"get_audio_file_from_path", json::object(),
            "invalid args `params` for command `get_audio_file_from_path`: "
            "command get_audio_file_from_path missing required key params"},
           {"pause_recording", json{{"params", nullptr}},
            "invalid args `params` for command `pause_recording`: "
            "invalid type: null, expected struct GetRecordingActionParams"},
           {"get_current_recording", json{{"params", {{"use_v2_recorder", true}}}},
            "invalid args `params` for command `get_current_recording`: missing field `should_use_smallest`"},
           {"dictation_play_sound", json{{"sound_type", "start"}},
            "invalid args `soundType` for command `dictation_play_sound`: "
            "command dictation_play_sound missing required key soundType"},
           {"dictation_set_input_device", json{{"deviceName", 5}},
            "invalid args `deviceName` for command `dictation_set_input_device`: "
            "invalid type: integer `5`, expected a string"},
           {"dictation_set_enabled", json{{"enabled", "yes"}},
            "invalid args `enabled` for command `dictation_set_enabled`: "
            R"(invalid type: string "yes", expected a boolean)"},
           {"dictation_set_hotkey", json{{"modifiers", {"Ctrl", 1}}},
            "invalid args `modifiers` for command `dictation_set_hotkey`: "
            "invalid type: integer `1`, expected a string"},
           {"show_window_system_menu",
            json{{"labels", {{"restore", "R"}, {"move", "M"}, {"size", "S"}, {"minimize", "N"}, {"maximize", "X"}}}},
            "invalid args `labels` for command `show_window_system_menu`: missing field `close`"},
           {"quorvelle_session_start",
            json{{"params", {{"sessionId", "s"}, {"recordingId", "r"}, {"baseUrl", "b"}, {"token", "t"}, {"userId", 7}}}},
            "invalid args `params` for command `quorvelle_session_start`: "
            "invalid type: integer `7`, expected a string"},
           {"quorvelle_session_start", json{{"params", {"s", "r", "b", "t"}}},
            "invalid args `params` for command `quorvelle_session_start`: "
            "invalid length 4, expected struct StartSessionParams with 5 elements"},
           {"quorvelle_session_stop", json{{"isInterrupted", "true"}},
            "invalid args `isInterrupted` for command `quorvelle_session_stop`: "
            R"(invalid type: string "true", expected a boolean)"},
           {"widget_set_hit_rect", json{{"rect", {1, 2, 3}}},
            "invalid args `rect` for command `widget_set_hit_rect`: "
            "invalid length 3, expected struct WidgetHitRectPayload with 4 elements"},
           {"session_engine_provide_token", json{{"token", "t"}},
            "invalid args `baseUrl` for command `session_engine_provide_token`: "
            "command session_engine_provide_token missing required key baseUrl"},
           // A token goes into every request's header: a line break or NUL would end it early.
           {"session_engine_provide_token",
            json{{"token", "tok\r\nX-Injected: 1"}, {"baseUrl", "b"}},
            "invalid args `token` for command `session_engine_provide_token`: "
            "invalid value: a text with a line break or NUL, expected a header value"},
           {"session_engine_provide_token",
            json{{"token", std::string("tok\0", 4)}, {"baseUrl", "b"}},
            "invalid args `token` for command `session_engine_provide_token`: "
            "invalid value: a text with a line break or NUL, expected a header value"},
           {"auto_session_provide_auth", json{{"token", "tok\n"}, {"baseUrl", "b"}},
            "invalid args `token` for command `auto_session_provide_auth`: "
            "invalid value: a text with a line break or NUL, expected a header value"},
           {"quorvelle_session_start",
            json{{"params",
                  {{"sessionId", "s"}, {"recordingId", "r"}, {"baseUrl", "b"}, {"token", "t\r"}}}},
            "invalid args `params` for command `quorvelle_session_start`: "
            "invalid value: a text with a line break or NUL, expected a header value"},
           {"quorvelle_session_refresh_token", json{{"params", {{"token", "t\n"}}}},
            "invalid args `params` for command `quorvelle_session_refresh_token`: "
            "invalid value: a text with a line break or NUL, expected a header value"},
           {"dictation_set_config",
            json{{"transcriptionBaseUrl", "https://x"}, {"authToken", "t"}, {"languages", {"de"}},
                 {"userContext", {{"date_format", "d"}, {"spelling_preference", "s"}, {"word_library", {{"a", 1}}},
                                  {"output_language_code", "o"}, {"clinician_title", "t"},
                                  {"clinician_firstname", "f"}, {"clinician_surname", "l"}}}},
            "invalid args `userContext` for command `dictation_set_config`: "
            "invalid type: integer `1`, expected a string"},
       }) {
    EXPECT_EQ(outcome(c.cmd, c.payload), "rejected " + json(c.want).dump()) << c.cmd;
  }
  EXPECT_TRUE(journal.lines().empty()) << "a body ran after its arguments were refused";
}

TEST_F(Dispatcher, ABytesPayloadIsRefusedForEveryPayloadArgument) {
  start();
  for (auto [cmd, key] : std::vector<std::pair<std::string, std::string>>{
           {"pause_recording", "params"}, {"get_directory_size", ""}, {"dictation_play_sound", "soundType"}}) {
    auto reply = shell::test::answer(run->page("main")->invoke_bytes(cmd, shell::Bytes{1, 2, 3}));
    if (key.empty()) {
      EXPECT_TRUE(reply.ok) << cmd << ": a command without payload arguments ignores the payload";
      continue;
    }
    EXPECT_FALSE(reply.ok) << cmd;
    EXPECT_EQ(shell::test::payload(reply),
              json("invalid args `" + key + "` for command `" + cmd + "`: command " + cmd + " expected a value for key " +
                   key + " but the IPC call used a bytes payload"));
  }
  EXPECT_TRUE(journal.lines().empty());
}

TEST_F(Dispatcher, ArgumentsDecodeInTheCommandsOrderAndTheFirstFailureWins) {
  start({.missing_states = {ManagedStateKey::recording_state, ManagedStateKey::session_engine_state,
                            ManagedStateKey::quorvelle_online_session, ManagedStateKey::quorvelle_sync_state,
                            ManagedStateKey::widget_hit_rect_state}});
  auto not_managed = [](std::string_view state, std::string_view cmd) {
    return "rejected " + json(fmt::format("invalid args `{}` for command `{}`: state {} is not managed by the "
                                          "application",
                                          state, cmd, state))
                             .dump();
  };
  for (const auto& c : std::vector<CommandCase>{
           // params come before the recorder state
           {"start_recording", json{{"params", 1}},
            "rejected " + json("invalid args `params` for command `start_recording`: invalid type: integer `1`, "
                               "expected struct GetRecordingStartParams")
                              .dump()},
           {"pause_recording", json{{"params", json::object()}}, not_managed("RecordingState", "pause_recording")},
           {"get_recording_state", json::object(), not_managed("RecordingState", "get_recording_state")},
           // the engine state comes before userId
           {"session_engine_start", json::object(), not_managed("SessionEngineState", "session_engine_start")},
           // the online session comes before params
           {"quorvelle_session_start", json::object(), not_managed("QuorvelleOnlineSession", "quorvelle_session_start")},
           // the sync state comes before the engine state and userId
           {"session_engine_retry_failed", json::object(),
            not_managed("QuorvelleSyncState", "session_engine_retry_failed")},
           {"wifi_setup", json::object(), not_managed("QuorvelleSyncState", "wifi_setup")},
           {"widget_set_hit_rect", json{{"rect", "bad"}}, not_managed("WidgetHitRectState", "widget_set_hit_rect")},
       }) {
    EXPECT_EQ(outcome(c.cmd, c.payload), c.want) << c.cmd;
  }
  // Commands whose states are all there still run.
  EXPECT_EQ(outcome("auto_session_get_or_wait"), "ok null");
  EXPECT_EQ(journal.lines(), std::vector<std::string>{});
}

TEST_F(Dispatcher, MissingSubsystemsAnswerWithAFailureNamingThem) {
  start({.missing_states = {}, .with_subsystems = false});
  auto recording = json{{"params", {{"recording_devices", {"Mic", "Out"}}, {"session_id", "s"}}}};
  for (const auto& c : std::vector<CommandCase>{
           {"start_recording", recording,
            R"(ok {"error":{"message":"Recorder is not available in this build"},"result":null})"},
           {"screencapture_permission_granted_v2", json::object(),
            R"(ok {"error":{"message":"Recorder is not available in this build"},"result":null})"},
           {"quorvelle_session_get_state", json::object(),
            R"js(ok {"error":{"message":"Internal(\"Online session is not available in this build\")",)js"
            R"("error_code":"ONLINE_SESSION_INTERNAL"},"result":null})"},
           {"get_keyboard_layout", json::object(),
            R"(ok {"error":{"message":"System queries is not available in this build"},"result":null})"},
           {"get_available_audio_devices", json::object(),
            R"(ok {"error":{"message":"Audio device list is not available in this build"},"result":null})"},
           {"session_engine_clear_token", json::object(),
            R"(rejected "Session creation engine is not available in this build")"},
           {"wifi_status", json::object(), R"(rejected "Device integration is not available in this build")"},
           {"collapse_window", json::object(), R"(rejected "Window chrome is not available in this build")"},
           {"dictation_is_configured", json::object(), R"(rejected "Dictation is not available in this build")"},
           {"dictation_set_input_device", json::object(),
            R"(rejected "Dictation input device selection is not available in this build")"},
           {"dictation_start_key_recording", json::object(),
            R"(rejected "Hot-key chord capture is not available in this build")"},
           {"widget_content_ready", json::object(), R"(rejected "Dictation widget is not available in this build")"},
           // bodies of the dispatcher itself need no subsystem
           {"get_cpu_architecture", json::object(), R"(ok {"error":null,"result":{"data":{"arch":"x86_64"}}})"},
           {"dictation_show_restart_dialog", json::object(), "ok false"},
           {"open_mic_privacy_settings", json::object(), "ok null"},
       }) {
    EXPECT_EQ(outcome(c.cmd, c.payload), as_received(c.want)) << c.cmd;
  }
}

TEST_F(Dispatcher, RecorderBodiesGetTheirDecodedArgumentsAndTheirEnvelopesPassUnchanged) {
  start();
  auto devices = json{{"input_device_name", "USB Mic"}, {"output_device_name", "__SYSTEM_DEFAULT__"}};
  EXPECT_EQ(outcome("start_recording", {{"params", {{"recording_devices", devices}, {"session_id", "s-7"}}}}, "overlay"),
            R"(ok {"error":null,"result":{"data":"Listening on USB Mic and __SYSTEM_DEFAULT__"}})");
  EXPECT_EQ(outcome("stop_recording", {{"params", json::array()}}),
            as_received(R"(ok {"error":{"message":"Failed to stop recording\n\nCaused by:\n    WAV file operation error: disk full",)"
                        R"("error_code":"RECORDING_FILE_ERROR"},"result":null})"));
  EXPECT_EQ(outcome("resume_recording", {{"params", json::object()}}),
            R"(ok {"error":{"message":"Recording not paused"},"result":null})");
  EXPECT_EQ(outcome("pause_recording", {{"params", {true}}}), R"(ok {"error":null,"result":{"data":null}})");
  EXPECT_EQ(outcome("get_current_recording", {{"params", {false}}}),
            R"(ok {"error":null,"result":{"data":"/chunks/recording-1.mp3"}})");
  EXPECT_EQ(outcome("get_recording_device_names"),
            R"(ok {"error":null,"result":{"data":{"input_device_name":"Mic","output_device_name":"Speakers"}}})");
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{
                                 "start_recording USB Mic|__SYSTEM_DEFAULT__|s-7|false from overlay",
                                 "stop_recording",
                                 "resume_recording v2=false",
                                 "pause_recording v2=true",
                                 "get_current_recording smallest=false from main",
                             }));
}

TEST_F(Dispatcher, AnAnswerThatCannotBeWrittenRejectsWithTheWritersMessage) {
  start();
  auto reply = call("inspect_speaker_file");
  EXPECT_FALSE(reply.ok);
  auto message = shell::test::payload(reply);
  ASSERT_TRUE(message.is_string()) << message.dump();
  EXPECT_NE(message.get<std::string>().find("invalid UTF-8 byte"), std::string::npos) << message.dump();
  EXPECT_EQ(outcome("inspect_audio_file"), R"(ok {"error":null,"result":{"data":"/tmp/microphone_recorded.wav"}})");
}

TEST_F(Dispatcher, AudioFileCommandsWorkInsideTheDataFolderOnly) {
  start();
  temp.write_file("share/Tavio_data/audio/s1/take.mp3", std::string("\x01\x02\x03", 3));
  auto outside_file = temp.write_file("private/notes.txt", "secret");
  const auto inside = (data / "audio/s1/take.mp3").string();
  testing::LogCapture logs;

  auto file = call("get_audio_file_from_path", {{"params", {{"path", inside}}}});
  ASSERT_TRUE(file.ok);
  auto data_json = shell::test::payload(file)["result"]["data"];
  EXPECT_EQ(data_json["name"], "take.mp3");
  EXPECT_EQ(data_json["size"], 3);
  EXPECT_EQ(data_json["bytes"], json({1, 2, 3}));
  EXPECT_TRUE(logs.contains("get_audio_file_from_path called with path: " + inside));

  const std::string empty_file = R"(ok {"error":null,"result":{"data":{"bytes":[],"modified":0,"name":"","size":0}}})";
  for (const auto& path : {(data / "audio/s1/missing.mp3").string(), outside_file.string(),
                           (data / "../private/notes.txt").string()}) {
    logs.clear();
    EXPECT_EQ(outcome("get_audio_file_from_path", {{"params", {{"path", path}}}}), empty_file) << path;
    EXPECT_TRUE(logs.contains("Failed to get audio file from path: ")) << path;
    // A refused path is the page's mistake: a warning, not an error event for the crash service.
    for (const auto& r : logs.records()) EXPECT_LT(r.level, log::Level::error) << r.message;
  }
  for (const auto& message : logs.messages()) EXPECT_EQ(message.find("private"), std::string::npos) << message;

  EXPECT_EQ(outcome("get_directory_size"), R"(ok {"error":null,"result":{"data":3}})");
  auto listed = call("get_audio_files_in_session", {{"params", {{"session_id", "s1"}}}});
  EXPECT_EQ(shell::test::payload(listed)["result"]["data"].size(), 1u);
  EXPECT_EQ(outcome("get_audio_files_in_session", {{"params", {{"session_id", "../.."}}}}),
            R"(ok {"error":{"message":"Session directory not found"},"result":null})");
  EXPECT_EQ(outcome("get_audio_files_in_session", {{"params", {{"session_id", "nope"}}}}),
            R"(ok {"error":{"message":"Session directory not found"},"result":null})");
  for (const auto& r : logs.records()) EXPECT_LT(r.level, log::Level::error) << r.message;

  const std::string done = R"(ok {"error":null,"result":{"data":null}})";
  EXPECT_EQ(outcome("remove_recording_file", {{"params", {{"path", outside_file.string()}}}}), done);
  EXPECT_TRUE(fs::exists(outside_file));
  EXPECT_EQ(outcome("remove_recording_file", {{"params", {{"path", (data / "audio/s1/none.mp3").string()}}}}), done);
  EXPECT_EQ(outcome("remove_recording_file", {{"params", {{"path", inside}}}}), done);
  EXPECT_FALSE(fs::exists(inside));
  // A running recording's working file stays; everything else goes.
  const auto working = temp.write_file("share/Tavio_data/tmp/microphone_recorded.wav", "RIFF");
  temp.write_file("share/Tavio_data/tmp/recording-1.mp3", "ID3");
  recorder->in_use = {working};
  EXPECT_EQ(outcome("remove_directory"), done);
  EXPECT_TRUE(fs::is_directory(data / "audio"));
  EXPECT_TRUE(fs::is_empty(data / "audio"));
  EXPECT_TRUE(fs::exists(working));
  EXPECT_FALSE(fs::exists(data / "tmp/recording-1.mp3"));
  recorder->in_use.clear();
  // Emptied, not removed: the recorder writes its working files there without making folders.
  EXPECT_EQ(outcome("remove_directory"), done);
  EXPECT_TRUE(fs::is_directory(data / "tmp"));
  EXPECT_TRUE(fs::is_empty(data / "tmp"));
  logs.clear();
  EXPECT_EQ(outcome("get_directory_size"), R"(ok {"error":null,"result":{"data":0}})");
  for (const auto& r : logs.records()) EXPECT_LT(r.level, log::Level::info) << r.message;
}

TEST_F(Dispatcher, DeviceListComesFromTheManagedDeviceList) {
  start({.missing_states = {}, .with_device_list = true});
  auto reply = call("get_available_audio_devices");
  ASSERT_TRUE(reply.ok);
  auto body = shell::test::payload(reply);
  EXPECT_TRUE(body["error"].is_null());
  EXPECT_EQ(body["result"]["data"]["input_devices"][0]["name"], "USB Mic");
  EXPECT_EQ(body["result"]["data"]["input_devices"][0]["is_default"], true);
  EXPECT_EQ(body["result"]["data"]["output_devices"][0]["name"], "Speakers");
}

TEST_F(Dispatcher, OnlineSessionCommandsAnswerWithEnvelopesAndTheirCodes) {
  start();
  auto params = json{{"sessionId", "s1"}, {"recordingId", "r1"}, {"baseUrl", "https://api"}, {"token", "tok"}};
  EXPECT_EQ(outcome("quorvelle_session_start", {{"params", params}}), R"(ok {"error":null,"result":{"data":null}})");
  params["baseUrl"] = "";
  params["userId"] = nullptr;
  EXPECT_EQ(outcome("quorvelle_session_start", {{"params", params}}),
            R"js(ok {"error":{"error_code":"ONLINE_SESSION_NOT_CONFIGURED","message":"NotConfigured(\"base \\\"url\\\" missing\")"},"result":null})js");
  EXPECT_EQ(outcome("quorvelle_session_stop", json::object()),
            R"(ok {"error":null,"result":{"data":{"durationMs":120000,"totalBytes":9007199254740999,"totalChunks":4}}})");
  EXPECT_EQ(outcome("quorvelle_session_stop", {{"isInterrupted", true}, {"userId", nullptr}}),
            R"(ok {"error":null,"result":{"data":null}})");
  EXPECT_EQ(outcome("quorvelle_session_refresh_token", {{"params", {{"token", "abcd"}, {"userId", "ignored"}}}}),
            R"(ok {"error":null,"result":{"data":null}})");
  auto state = shell::test::payload(call("quorvelle_session_get_state"))["result"]["data"];
  EXPECT_EQ(state["sessionId"], "s1");
  EXPECT_TRUE(state["recordingId"].is_null());
  EXPECT_TRUE(state.contains("lastError"));
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{"online start s1 user=none", "online start s1 user=none",
                                                       "online stop interrupted=none user=none",
                                                       "online stop interrupted=true user=none",
                                                       "online refresh 4 chars"}));
}

TEST_F(Dispatcher, PlainCommandsResolveWithTheirValueOrRejectWithTheComponentsError) {
  start();
  for (const auto& c : std::vector<CommandCase>{
           {"session_engine_start", {{"userId", "u1"}}, "ok null"},
           {"session_engine_provide_token", {{"token", "t"}, {"baseUrl", "https://api"}},
            R"(rejected {"error_code":"SESSION_ENGINE_NOT_RUNNING","message":"Engine not running"})"},
           {"session_engine_clear_token", json::object(), "ok null"},
           {"bulk_download_start", {{"userId", "u1"}, {"deviceSerial", "Q-1"}}, "ok null"},
           {"list_interrupted_sessions", {{"userId", "u1"}}, R"(ok [{"sessionId":"s9"}])"},
           {"session_engine_retry_failed", {{"userId", "u2"}}, "ok 2"},
           {"auto_session_set_current_route_session", {{"sessionId", nullptr}}, "ok null"},
           {"auto_bulk_sync_provide_auth", {{"userId", "u3"}}, "ok null"},
           {"quorvelle_setup_set_active", {{"active", true}}, "ok null"},
           {"quorvelle_consume_migration_outcome", json::object(), "ok null"},
           {"wifi_setup", json::object(), R"(rejected {"error_code":"QUORVELLE_WIFI","message":"no hotspot"})"},
           {"wifi_status", json::object(), R"(ok {"active":false})"},
           {"dictation_set_input_device", json::object(), "ok null"},
           {"dictation_set_input_device", {{"deviceName", nullptr}}, "ok null"},
           {"dictation_set_input_device", {{"deviceName", "USB Mic"}}, "ok null"},
           {"dictation_set_config",
            {{"transcriptionBaseUrl", "http://x"}, {"authToken", "t"}, {"languages", json::array()}},
            R"(rejected "transcription_base_url: Base URL must use HTTPS")"},
           {"dictation_set_config",
            {{"transcriptionBaseUrl", "https://x"}, {"authToken", "t"}, {"languages", {"de", "en"}},
             {"country", "DE"}, {"userContext", nullptr}},
            "ok null"},
           {"dictation_stop", json::object(), R"(ok {"text":"Hallo","type":"success"})"},
           {"dictation_cancel", json::object(), R"(rejected "Failed to cancel recording: not recording")"},
           {"dictation_is_configured", json::object(), "ok true"},
           {"dictation_set_hotkey", {{"modifiers", json::array()}}, "ok null"},
           {"dictation_set_hotkey", {{"modifiers", {"Ctrl", "Shift"}}, {"key", "K"}}, "ok null"},
           {"dictation_set_enabled", {{"enabled", true}}, "ok null"},
           {"dictation_init_audio", json::object(), "ok null"},
           {"show_window_system_menu",
            {{"labels", {"Restore", "Move", "Size", "Minimise", "Maximise", "Close"}}}, "ok null"},
           {"show_window_snap_overlay", json::object(), R"(rejected "show_snap_overlay task failed: no input")"},
           {"collapse_window", json::object(), "ok true"},
           {"expand_window", json::object(), "ok false"},
       }) {
    EXPECT_EQ(outcome(c.cmd, c.payload), c.want) << c.cmd << " " << c.payload.dump();
  }
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{
                                 "engine start u1", "engine token for https://api", "engine clear",
                                 "bulk start u1 Q-1", "interrupted u1", "retry u2", "route none",
                                 "auto sync u3 none", "setup active true", "input device none",
                                 "input device none", "input device USB Mic",
                                 "config http://x languages=0 country=none context=none",
                                 "config https://x languages=2 country=DE context=none", "hotkey key=none",
                                 "hotkey Ctrl Shift key=K", "enabled true", "init audio", "menu Close on main",
                                 "collapse main"}));
}

TEST_F(Dispatcher, SoundCuesMatchExactly) {
  start();
  struct Case {
    std::string sound;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {"start", "ok null"},
           {"stop", "ok null"},
           {"error", "ok null"},
           {"Start", R"(rejected "Invalid sound type: Start. Use 'start', 'stop', or 'error'")"},
           {" start", R"(rejected "Invalid sound type:  start. Use 'start', 'stop', or 'error'")"},
           {"", R"(rejected "Invalid sound type: . Use 'start', 'stop', or 'error'")"},
       }) {
    EXPECT_EQ(outcome("dictation_play_sound", {{"soundType", c.sound}}), c.want) << c.sound;
  }
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{"sound 0", "sound 1", "sound 2"}));
}

TEST_F(Dispatcher, WidgetContentReadySettlesWhatWasPending) {
  start();
  struct Case {
    bool warmup;
    bool show;
    std::vector<std::string> want;
  };
  for (const auto& c : std::vector<Case>{
           {false, false, {"ready"}},
           {true, false, {"ready", "finish warmup"}},
           {false, true, {"ready", "show window"}},
           {true, true, {"ready", "show window"}},
       }) {
    Journal fresh;
    widget->warmup_pending = c.warmup;
    widget->show_pending = c.show;
    auto before = journal.lines().size();
    EXPECT_EQ(outcome("widget_content_ready"), "ok null");
    auto lines = journal.lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()), c.want)
        << "warmup " << c.warmup << " show " << c.show;
    EXPECT_FALSE(widget->warmup_pending);
    EXPECT_FALSE(widget->show_pending);
  }
}

TEST_F(Dispatcher, WidgetAndChordCaptureCommands) {
  start();
  EXPECT_EQ(outcome("widget_set_hit_rect"), "ok null");
  EXPECT_EQ(outcome("widget_set_hit_rect", {{"rect", {{"x", 1}, {"y", 2}, {"width", 30.5}, {"height", 40}}}}), "ok null");
  EXPECT_EQ(outcome("widget_get_last_transcript"), "ok null");
  widget->transcript = "Befund unauffällig";
  EXPECT_EQ(outcome("widget_get_last_transcript"), R"(ok "Befund unauffällig")");
  widget->copy = CopyTranscriptOutcome::nothing_to_copy;
  EXPECT_EQ(outcome("widget_copy_transcript"), "ok false");
  widget->copy = CopyTranscriptOutcome::copied;
  EXPECT_EQ(outcome("widget_copy_transcript"), "ok true");
  widget->copy = CopyTranscriptOutcome::clipboard_failed;
  EXPECT_EQ(outcome("widget_copy_transcript"), R"(rejected "Clipboard write failed")");
  EXPECT_EQ(outcome("widget_show"), "ok null");
  EXPECT_EQ(outcome("widget_hide"), "ok null");
  EXPECT_EQ(outcome("dictation_start_key_recording"), "ok null");
  widget->mask = 0x3;
  EXPECT_EQ(outcome("dictation_start_key_recording"), "ok null");
  EXPECT_TRUE(widget->capturing);
  EXPECT_EQ(widget->mask, 0);
  EXPECT_EQ(outcome("dictation_stop_key_recording"), "ok null");
  EXPECT_FALSE(widget->capturing);
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{
                                 "store none", "apply none", "store 1 2 30.5 40", "apply rect", "show", "hide",
                                 "clear mask", "capturing true", "clear mask", "capturing true",
                                 "capturing false"}));
}

TEST_F(Dispatcher, ExitAnswersAndEndsTheProgramWithCodeZero) {
  start();
  testing::LogCapture logs;
  EXPECT_EQ(outcome("exit"), "ok null");
  EXPECT_EQ(run->wait_exit(), 0);
  EXPECT_TRUE(logs.contains("Application exiting"));
}

}  // namespace
}  // namespace tavio::app
