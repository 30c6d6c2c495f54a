#include "app/lib/run.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/audio/capture_devices/recording_device_list.h"
#include "app/audio/capture_devices/starts/capture_backend.h"
#include "app/audio/recorder/recording_state.h"
#include "app/audio/windows_audio_sessions/audio_session_processes.h"
#include "app/context/app_context.h"
#include "app/context/app_identity.h"
#include "app/context/asset_table/embedded_assets.h"
#include "app/dictation/desktop/make_dictation_desktop.h"
#include "app/dictation/dictation_command_service.h"
#include "app/dictation/dictation_manager.h"
#include "app/dictation/dictation_state.h"
#include "app/dictation/sounds/dictation_sounds.h"
#include "app/hotkey/hotkey_service.h"
#include "app/ipc/app_invoke_handler.h"
#include "app/ipc/recording/recorder_command_service.h"
#include "app/lib/crash/crash_reporting.h"
#include "app/lib/debug_flag.h"
#include "app/lib/dictation_recorder_join.h"
#include "app/lib/early_launch.h"
#include "app/lib/gtk_module.h"
#include "app/lib/log_context.h"
#include "app/lib/log_plugin_config.h"
#include "app/lib/own_folders.h"
#include "app/lib/panic_hook.h"
#include "app/lib/recorder_parts.h"
#include "app/lib/setup.h"
#include "app/lib/termination_signals.h"
#include "app/lib/tracing.h"
#include "app/quorvelle/commands/device_integration_service.h"
#include "app/quorvelle/integration_state.h"
#include "app/quorvelle/storage/sync_state.h"
#include "app/quorvelle/transfer_wifi/wifi_link_at_exit.h"
#include "app/quorvelle/transfer_wifi/wifi_transfer_manager.h"
#include "app/session/online_session_service.h"
#include "app/session/online_session_state.h"
#include "app/session_creation_engine/session_engine_service.h"
#include "app/session_creation_engine/session_engine_state.h"
#include "app/session_creation_engine/standard_task.h"
#include "app/utils/filesys.h"
#include "app/utils/keyboard_layout.h"
#include "app/utils/synthetic_keyboard.h"
#include "app/utils/system_queries_service.h"
#include "app/utils/window_chrome_service.h"
#include "app/widget/widget_clipboard.h"
#include "app/widget/widget_controller.h"
#include "app/widget/widget_hit_rect_state.h"
#include "base/log.h"
#include "base/private_files.h"
#include "platform/atspi/atspi_worker.h"
#include "platform/audio/sim/sim_host.h"
#include "plugins/audio-recorder/audio_recorder_plugin.h"
#include "plugins/audio-recorder/dictation/dictation_capture.h"
#include "plugins/audio-recorder/dictation/dictation_input_device.h"
#include "platform/keyboard/keyboard_hook.h"
#include "plugins/auth0/auth0_plugin.h"
#include "plugins/auth0/lib/deep_link_entry.h"
#include "plugins/integrations/emis/emis_plugin.h"
#include "plugins/integrations/gdt/commands/launch/launch_handling.h"
#include "plugins/integrations/gdt/lib/gdt_plugin.h"
#include "plugins/integrations/genie/genie_plugin.h"
#include "plugins/quorvelle/commands/plugin_services.h"
#include "plugins/quorvelle/quorvelle_plugin.h"
#include "platform/audio/clip_player.h"
#include "plugins/rpa/rpa_plugin.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/stdio_driver.h"
#include "shell/path_resolver.h"
#include "shell/plugins/deep_link.h"
#include "shell/plugins/dialog.h"
#include "shell/plugins/fs.h"
#include "shell/plugins/global_shortcut.h"
#include "shell/plugins/log.h"
#include "shell/plugins/process.h"
#include "shell/plugins/shell_open.h"
#include "shell/plugins/single_instance.h"
#include "shell/window.h"
#include "testing/recorder/sim_recorder_platform.h"

namespace tavio::app {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
constexpr auto kCrashFlushLimit = std::chrono::seconds(2);

// The crash-report client, for the panic capture and the final flush.
std::shared_ptr<crash::CrashClient> process_crash_client;

[[noreturn]] void fail_startup(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  if (process_crash_client) {
    process_crash_client->capture_message(log::Level::error, "app", message);
    process_crash_client->flush(kCrashFlushLimit);
  }
  std::_Exit(kStartupFailedExitCode);
}

// Ends the process without destructors, after the logs and crash reports are out. Only the
// standard streams are flushed: a flush of every stream would wait on any other file's stalled
// disk (the online session's backup may be stuck in a write), and such a file is incomplete
// whatever the exit does.
[[noreturn]] void leave(int code) {
  log::flush();
  if (process_crash_client) process_crash_client->flush(kCrashFlushLimit);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

struct ContextOutcome {
  std::optional<context::AppContext> context;
  std::string error;
  bool panicked = false;
};

void* build_context(void* arg) {
  auto* outcome = static_cast<ContextOutcome*>(arg);
  try {
    auto made = context::generate_context(context::embedded_assets());
    if (made) {
      outcome->context = std::move(*made);
    } else {
      outcome->error = made.error().message();
    }
  } catch (const std::exception& e) {
    outcome->panicked = true;
    outcome->error = e.what();
  } catch (...) {
    outcome->panicked = true;
  }
  return nullptr;
}

context::AppContext generate_context_on_thread() {
  ContextOutcome outcome;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t thread;
  if (pthread_attr_setstacksize(&attr, kContextThreadStack) != 0 ||
      pthread_create(&thread, &attr, build_context, &outcome) != 0) {
    pthread_attr_destroy(&attr);
    fail_startup("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_setname_np(thread, "gen-context");
  pthread_join(thread, nullptr);
  if (outcome.panicked) {
    std::fprintf(stderr, "the generated application context panicked during its creation\n");
    std::fflush(stderr);
    std::_Exit(kStartupFailedExitCode);
  }
  if (!outcome.context) fail_startup("generating the application context failed: " + outcome.error);
  return std::move(*outcome.context);
}

// The pages' storage (settings the interface keeps, its caches) lasts from run to run.
std::string web_data_folder(const std::string& identifier) {
  shell::PathResolver paths(identifier, shell::PathResolver::Environment::from_process());
  auto folder = paths.resolve(shell::BaseDirectory::app_local_data);
  return folder ? (*folder / "webview").string() : std::string();
}

// Dictation's manager and cue player, one each for the whole process.
struct Dictation {
  std::shared_ptr<dictation::DictationManager> manager;
  std::shared_ptr<dictation::DictationSounds> sounds;
};

Dictation make_dictation(std::shared_ptr<platform::audio::Host> host,
                         std::shared_ptr<audio_recorder::DictationCapture> capture,
                         std::shared_ptr<platform::atspi::AtspiWorker> accessibility) {
  dictation::DictationSounds::Options sounds;
  sounds.open_output =
      [host]() -> std::expected<std::unique_ptr<platform::audio::ClipOutput>, std::string> {
    if (!host) return std::unexpected(std::string("no audio host"));
    return platform::audio::open_default_clip_output(*host);
  };
  auto services = std::make_shared<dictation::DictationServices>();
  Dictation out{std::make_shared<dictation::DictationManager>(services),
                std::make_shared<dictation::DictationSounds>(std::move(sounds))};
  out.manager->set_recorder(join_dictation_recorder(std::move(capture), std::move(services)));
  out.manager->set_sounds(out.sounds);
  out.manager->set_desktop(dictation::make_dictation_desktop(std::move(accessibility)));
  return out;
}

AppCommandServices command_services(std::shared_ptr<DictationCommands> dictation,
                                     std::shared_ptr<hotkey::HotkeyService> hotkey,
                                     std::shared_ptr<widget::WidgetController> widget,
                                     const audio_recorder::DictationCapture& dictation_capture) {
  AppCommandServices services;
  services.dictation_input = std::make_shared<audio_recorder::DictationInputDeviceCommand>(
      dictation_capture.source().host, dictation_capture.input_device());
  services.states.add<RecordingState>(ManagedStateKey::recording_state)
      .add<QuorvelleOnlineSession>(ManagedStateKey::quorvelle_online_session)
      .add<SessionEngineState>(ManagedStateKey::session_engine_state)
      .add<quorvelle::QuorvelleSyncState>(ManagedStateKey::quorvelle_sync_state)
      .add<AutoSessionManager>(ManagedStateKey::auto_session_manager)
      .add<WifiTransferManager>(ManagedStateKey::wifi_transfer_manager)
      .add<WidgetHitRectState>(ManagedStateKey::widget_hit_rect_state)
      .add<LastTranscriptState>(ManagedStateKey::last_transcript_state);
  services.ensure_data_dir = ensure_data_dir;
  services.system = std::make_shared<SystemQueriesService>(make_xkb_layout_source());
  services.window_chrome = std::make_shared<WindowChromeService>(make_xtest_keyboard());
  services.dictation = std::move(dictation);
  services.recorder =
      std::make_shared<RecorderCommandService>(dictation_capture.source().host, ensure_data_dir);
  services.chord_capture = std::move(hotkey);
  services.widget = std::move(widget);
  services.session_engine = std::make_shared<engine::SessionEngineService>(
      engine::SessionEngineService::Options{.processor = &engine::process_standard_task});
  services.device_integration = quorvelle::make_device_integration_service();
  services.online_session =
      std::make_shared<OnlineSessionService>(OnlineSessionSettings::from_environment());
  // The subsystems behind the other commands are added here as each is built; until then
  // their commands answer that they are not available.
  return services;
}

}  // namespace

shell::Builder make_app_builder(StartupParts parts, PluginWrapper wrap) {
  shell::Builder builder;
  auto add = [&](std::unique_ptr<shell::Plugin> plugin) {
    builder.plugin(wrap ? wrap(std::move(plugin)) : std::move(plugin));
  };
  if (parts.args.empty()) parts.args = shell::process_arguments();
  if (!parts.handlers.gdt_launch) parts.handlers.gdt_launch = gdt::handle_gdt_launch_args;
  if (parts.single_instance) {
    shell::SingleInstanceOptions single_instance;
    single_instance.args = parts.args;
    add(shell::make_single_instance_plugin(
        [handlers = parts.handlers](const shell::AppHandle& app, std::vector<std::string> args,
                                    std::string) { handle_second_launch(handlers, app, args); },
        std::move(single_instance)));
  }
  add(shell::make_crash_report_plugin(parts.crash_client));
  shell::DeepLinks::Options deep_links;
  deep_links.launch_args = parts.args;
  add(shell::make_deep_link_plugin(std::move(deep_links)));
  add(auth0::make_auth0_plugin(parts.config.auth0));
  // One source for the idle stream and dictation, so the audio system is primed once.
  audio_recorder::MicrophoneSource microphones;
  microphones.host = parts.audio.host ? parts.audio.host
                                      : std::make_shared<platform::audio::sim::SimHost>();
  auto dictation_capture = std::make_shared<audio_recorder::DictationCapture>(microphones);
  add(audio_recorder::init_audio_recorder_plugin(microphones));
  // Under TAVIO_PLATFORM=sim the recorder is the emulator that TAVIO_SIM_RECORDER describes.
  add(::tavio::quorvelle::quorvelle_plugin_init(
      {.make_sim_ble = &testing::recorder::make_sim_recorder_platform}));
  add(gdt::gdt_plugin_builder());
  genie::GeniePluginOptions genie;
  genie.crash_client = parts.crash_client;
  if (const char* xmlns = std::getenv("TAVIO_GENIE_NAMESPACE"); xmlns != nullptr && *xmlns != '\0') {
    genie.xmlns = xmlns;
  }
  add(genie::genie_plugin_init(std::move(genie)));
  add(shell::make_fs_plugin());
  add(shell::make_global_shortcut_plugin());
  // libatspi allows one owner per process: every user of the accessibility tree shares this one
  // worker (it connects on first use).
  auto accessibility = std::make_shared<platform::atspi::AtspiWorker>();
  add(rpa::rpa_plugin_builder(platform::uia::make_uia_platform(accessibility),
                              platform::keyboard::make_keyboard_platform));
  add(emis::emis_plugin_builder());
  add(shell::make_process_plugin());
  add(shell::make_shell_plugin());
  add(shell::make_dialog_plugin());
  add(shell::make_log_plugin(build_log_plugin(parts.debug)));

  SetupOptions setup{parts.debug, parts.args, parts.handlers};
  builder.setup([setup = std::move(setup),
                 after = parts.after_setup](const shell::AppHandle& app) -> shell::SetupResult {
    setup_app(setup, app);
    if (after) after(app);
    return {};
  });

  auto last_transcript = std::make_shared<LastTranscriptState>();
  auto hit_rect_state = std::make_shared<WidgetHitRectState>();
  auto wifi_transfer = std::make_shared<WifiTransferManager>();
  builder.manage(std::make_shared<AppConfig>(std::move(parts.config)))
      .manage(std::make_shared<QuorvelleOnlineSession>())
      .manage(std::make_shared<SessionEngineState>())
      .manage(std::make_shared<AutoSessionManager>())
      .manage(std::make_shared<AutoBulkSyncManager>())
      .manage(std::make_shared<QuorvelleSetupState>())
      .manage(wifi_transfer)
      .manage(last_transcript)
      .manage(std::make_shared<DictationTargetState>())
      .manage(hit_rect_state)
      .manage(dictation_capture);
  std::shared_ptr<audio::CaptureBackend> capture_backend;
  std::shared_ptr<audio::AudioSessionProcesses> processes;
  if (parts.audio.host) {
    const auto& sound = parts.audio;
    processes = std::make_shared<audio::AudioSessionProcesses>(sound.sessions, sound.processes,
                                                               sound.icons);
    capture_backend =
        std::make_shared<audio::CaptureBackend>(sound.host, sound.loopback, sound.processes);
    builder.manage(std::make_shared<platform::audio::AudioPlatform>(sound))
        .manage(processes)
        .manage(std::make_shared<audio::RecordingDeviceList>(sound.host, processes))
        .manage(capture_backend);
  }
  builder.manage(make_recording_state(capture_backend, processes));
  builder.manage(accessibility);
  auto dictation = make_dictation(parts.audio.host, dictation_capture, accessibility);
  builder.manage(dictation.manager).manage(dictation.sounds);
  auto widget = std::make_shared<widget::WidgetController>(
      widget::WidgetController::Options{.hit_rect_state = hit_rect_state,
                                        .last_transcript = last_transcript,
                                        .copy_text = widget::desktop_clipboard_copy()});
  // The keyboard is reached only when dictation is first switched on.
  auto hotkey = std::make_shared<hotkey::HotkeyService>(
      hotkey::HotkeyService::Parts{.manager = dictation.manager,
                                   .sounds = dictation.sounds,
                                   .widget = widget,
                                   .keyboard = platform::keyboard::make_keyboard_platform,
                                   .listener = {}});
  builder.manage(widget).manage(hotkey);
  auto commands = std::make_shared<hotkey::HotkeyDictationCommands>(
      std::make_shared<dictation::DictationCommandService>(dictation.manager, dictation.sounds),
      hotkey);
  builder.invoke_handler(make_app_invoke_handler(
      command_services(std::move(commands), hotkey, widget, *dictation_capture)));
  return builder;
}

void on_run_event(const shell::AppHandle& app, const shell::RunEvent& event) {
  if (!std::holds_alternative<shell::run_events::Exit>(event)) return;
  // The keyboard hook is removed and the widget's topmost keeper ends.
  if (auto hotkey = app.try_state<hotkey::HotkeyService>()) hotkey->stop_at_exit();
  // The computer goes back to its own network before the process ends.
  end_wifi_link_at_exit(app);
  // The X clipboard ends with its owner: a transcript left there, or the user's text put back
  // after a paste, goes to a clipboard manager first.
  if (auto dictation = app.try_state<dictation::DictationManager>()) {
    dictation->hand_over_clipboard_at_exit();
  }
  TAVIO_INFO("app", "App exiting — background tasks stopped");
}

void run() {
  // Before anything is written: what the program creates is the user's alone.
  keep_own_files_private();
  auto args = shell::process_arguments();
  settle_launch_early(args, kStartupFailedExitCode);
  // A closed standard stream is reported by the write that meets it, not by a signal, so
  // only writes to standard streams can end the program quietly.
  ::signal(SIGPIPE, SIG_IGN);
  auto signals = TerminationSignals::install({.force_exit = [](int code) { leave(code); }});

  const bool debug = has_debug_flag(args);
  init_log_context(kAppVersion);

  auto config = AppConfig::load();
  if (!config) {
    std::fprintf(stderr, "Failed to load app configuration: %s\n",
                 config.error().debug_form().c_str());
    std::fflush(stderr);
    std::_Exit(kStartupFailedExitCode);
  }

  crash::CrashReportingOptions crash_options;
  crash_options.args = args;
  auto guard = crash::init_crash_reporting(config->sentry_dsn, crash_options);
  process_crash_client = guard.client;
  // The crash-report capture is the first panic hook: it records the panic, then prints it.
  set_panic_hook([client = guard.client](const PanicInfo& info) {
    client->capture_event({{"level", "fatal"}, {"logger", "panic"}, {"message", info.message}});
    client->flush(kCrashFlushLimit);
    write_panic_report(info);
  });
  install_terminate_handler();

  bool headless = std::ranges::find(args, "--headless") != args.end();
  TracingOptions tracing;
  tracing.debug = debug;
  tracing.crash_client = guard.client;
  // Headless runs speak their protocol on standard output: their logs go to standard error.
  tracing.console = headless ? ConsoleOutput::standard_error
                             : (debug ? ConsoleOutput::standard_output : ConsoleOutput::none);
  init_tracing(tracing);

  set_panic_hook(quiet_broken_pipe_panic_hook(take_panic_hook(), [](int code) { leave(code); }));

  close_own_folders(shell::PathResolver(std::string(context::kAppIdentifier),
                                        shell::PathResolver::Environment::from_process()));

  auto sound = platform::audio::make_audio_platform();
  if (!sound) fail_startup("the simulated audio host could not be set up: " + sound.error());

  std::unique_ptr<shell::Backend> backend;
  std::unique_ptr<shell::StdioDriver> driver;
  StartupParts parts;
  parts.audio = std::move(*sound);
  parts.debug = debug;
  parts.config = std::move(*config);
  parts.crash_client = guard.client;
  parts.single_instance = !headless;
  parts.args = args;
  parts.handlers.sign_in = [](const shell::AppHandle& app,
                              const std::string& url) -> std::expected<void, std::string> {
    auto started = auth0::handle_auth_deep_link(app, url);
    if (!started) return std::unexpected(started.error().message());
    return {};
  };
  if (headless) {
    auto headless_backend = std::make_unique<shell::HeadlessBackend>();
    driver = std::make_unique<shell::StdioDriver>(*headless_backend, 0, 1);
    backend = std::move(headless_backend);
    parts.after_setup = [&driver](const shell::AppHandle& app) { driver->start(app); };
  }

  auto builder = make_app_builder(std::move(parts));
  auto context = generate_context_on_thread();
  if (!headless) {
    shell::gtk::GtkBackendOptions options;
    options.web_data_dir = web_data_folder(context.shell.app.identifier);
    auto gtk_backend = load_gtk_backend(options);
    if (!gtk_backend)
      fail_startup("building the application failed: " + gtk_backend.error().message());
    backend = std::move(*gtk_backend);
  }
  auto app = builder.build(std::move(context.shell), std::move(backend));
  if (!app) fail_startup("building the application failed: " + app.error().message());
  if (signals) signals->attach(app->handle());
  int code = app->run(on_run_event);
  leave(code);
}

}  // namespace tavio::app
