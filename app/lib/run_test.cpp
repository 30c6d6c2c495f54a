#include "app/lib/run.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "app/audio/capture_devices/recording_device_list.h"
#include "app/audio/capture_devices/starts/capture_backend.h"
#include "app/audio/recorder/recording_state.h"
#include "app/audio/windows_audio_sessions/audio_session_processes.h"
#include "app/context/app_context.h"
#include "app/context/asset_table/embedded_assets.h"
#include "app/context/command_access_table.h"
#include "app/context/manifest.h"
#include "app/context/manifest_check.h"
#include "app/dictation/dictation_state.h"
#include "app/lib/startup_test_support.h"
#include "app/quorvelle/integration_state.h"
#include "app/quorvelle/transfer_wifi/wifi_transfer_manager.h"
#include "app/session/online_session_state.h"
#include "app/session_creation_engine/session_engine_state.h"
#include "app/widget/widget_hit_rect_state.h"
#include "base/log.h"
#include "shell/headless/headless_backend.h"
#include "shell/testing_support/test_app.h"
#include "testing/temp_home.h"

namespace tavio::app {
namespace {

struct Observed {
  std::vector<std::string> order;
  std::vector<std::string> missing_state;  // "plugin: Type" for each state absent at its set-up
};

bool all_states_present(const shell::AppHandle& app, std::vector<std::string>& missing,
                        const std::string& who) {
  auto check = [&](bool present, const char* type) {
    if (!present) missing.push_back(who + ": " + type);
  };
  check(app.try_state<AppConfig>() != nullptr, "AppConfig");
  check(app.try_state<RecordingState>() != nullptr, "RecordingState");
  check(app.try_state<QuorvelleOnlineSession>() != nullptr, "QuorvelleOnlineSession");
  check(app.try_state<SessionEngineState>() != nullptr, "SessionEngineState");
  check(app.try_state<AutoSessionManager>() != nullptr, "AutoSessionManager");
  check(app.try_state<AutoBulkSyncManager>() != nullptr, "AutoBulkSyncManager");
  check(app.try_state<QuorvelleSetupState>() != nullptr, "QuorvelleSetupState");
  check(app.try_state<WifiTransferManager>() != nullptr, "WifiTransferManager");
  check(app.try_state<LastTranscriptState>() != nullptr, "LastTranscriptState");
  check(app.try_state<DictationTargetState>() != nullptr, "DictationTargetState");
  check(app.try_state<WidgetHitRectState>() != nullptr, "WidgetHitRectState");
  check(app.try_state<platform::audio::AudioPlatform>() != nullptr, "AudioPlatform");
  check(app.try_state<audio::AudioSessionProcesses>() != nullptr, "AudioSessionProcesses");
  check(app.try_state<audio::RecordingDeviceList>() != nullptr, "RecordingDeviceList");
  check(app.try_state<audio::CaptureBackend>() != nullptr, "CaptureBackend");
  return missing.empty();
}

class Probe final : public shell::Plugin {
 public:
  Probe(std::unique_ptr<shell::Plugin> inner, Observed& observed)
      : inner_(std::move(inner)), observed_(observed) {}
  std::string_view name() const override { return inner_->name(); }
  shell::Result<> setup(const shell::AppHandle& app) override {
    observed_.order.emplace_back(inner_->name());
    all_states_present(app, observed_.missing_state, std::string(inner_->name()));
    return inner_->setup(app);
  }
  bool on_command(shell::Call& call) override { return inner_->on_command(call); }
  std::vector<std::string> command_names() const override { return inner_->command_names(); }
  void on_run_event(const shell::AppHandle& app, const shell::RunEvent& e) override {
    inner_->on_run_event(app, e);
  }
  std::optional<std::string> page_script() const override { return inner_->page_script(); }

 private:
  std::unique_ptr<shell::Plugin> inner_;
  Observed& observed_;
};

TEST(StartupBuilder, PluginsInOrderWithEveryStateAlreadyManaged) {
  tavio::testing::TempHome home;
  Observed observed;
  auto parts = test::startup_parts();
  auto builder = make_app_builder(std::move(parts), [&](std::unique_ptr<shell::Plugin> p) {
    return std::make_unique<Probe>(std::move(p), observed);
  });
  auto app = builder.build(shell::test::context({shell::test::window("main")}),
                           std::make_unique<shell::HeadlessBackend>());
  ASSERT_TRUE(app.has_value()) << app.error().message();

  const std::vector<std::string> expected = {"single-instance",
                                             "crash-report",
                                             "deep-link",
                                             "auth0",
                                             "audio-recorder",
                                             "quorvelle",
                                             "gdt",
                                             "genie",
                                             "fs",
                                             "global-shortcut",
                                             "rpa",
                                             "emis",
                                             "process",
                                             "shell",
                                             "dialog",
                                             "log"};
  EXPECT_EQ(observed.order, expected);
  EXPECT_EQ(observed.missing_state, std::vector<std::string>{});

  auto handle = app->handle();
  EXPECT_FALSE(handle.state<LastTranscriptState>()->get().has_value());
  EXPECT_FALSE(handle.state<DictationTargetState>()->has_target());
  EXPECT_FALSE(handle.state<WidgetHitRectState>()->get().has_value());
  auto engine = handle.state<SessionEngineState>()->engine->try_lock();
  ASSERT_TRUE(engine.has_value());
  EXPECT_FALSE((**engine).has_value());
  EXPECT_FALSE(handle.state<QuorvelleSetupState>()->active.load());
  EXPECT_EQ(handle.state<AppConfig>()->auth0.default_scope, "openid profile email offline_access");
  tavio::log::clear_sinks();
}

// Every command a registered plugin answers has a permission that can grant it, and every
// command a window is granted is answered by its plugin. The manifests of the plugins built so
// far name exactly their commands.
TEST(StartupBuilder, PluginCommandsAndPermissionsAgree) {
  tavio::testing::TempHome home;
  auto parts = test::startup_parts();
  std::map<std::string, std::vector<std::string>> plugins;
  auto builder = make_app_builder(std::move(parts), [&](std::unique_ptr<shell::Plugin> p) {
    plugins.emplace(std::string(p->name()), p->command_names());
    return p;
  });
  ASSERT_EQ(plugins.size(), 16u);
  // Plugins still to be built register their manifests ahead of their commands.
  const std::set<std::string> commands_still_to_come = {
      "audio-recorder", "gdt", "genie", "rpa", "emis"};
  // The file-system manifest is the whole permission set of such a plugin; ours answers the
  // part of it that windows are granted.
  const std::set<std::string> manifest_wider_than_plugin = {"fs"};
  auto context = context::generate_context(context::embedded_assets());
  ASSERT_TRUE(context.has_value()) << context.error().message();
  const auto& manifests = context->access->manifests();
  for (const auto& [name, commands] : plugins) {
    SCOPED_TRACE(name);
    auto manifest = manifests.find(name);
    if (manifest == manifests.end()) {  // a plugin without a manifest can be granted nothing
      EXPECT_EQ(commands, std::vector<std::string>{});
      continue;
    }
    std::vector<std::string_view> registered(commands.begin(), commands.end());
    auto difference = context::compare_commands(manifest->second, registered);
    EXPECT_EQ(difference.without_permission, std::vector<std::string>{});
    if (!commands_still_to_come.contains(name) && !manifest_wider_than_plugin.contains(name)) {
      EXPECT_EQ(difference.not_registered, std::vector<std::string>{});
    }
  }
  for (const auto& [key, grants] : context->access->allowed()) {
    // "plugin:NAME|command"
    auto bar = key.find('|');
    ASSERT_TRUE(key.starts_with("plugin:") && bar != std::string::npos) << key;
    auto plugin = plugins.find(key.substr(7, bar - 7));
    if (plugin == plugins.end() || commands_still_to_come.contains(plugin->first)) continue;
    EXPECT_NE(std::ranges::find(plugin->second, key.substr(bar + 1)), plugin->second.end())
        << key << " is granted but not answered";
  }
  tavio::log::clear_sinks();
}

struct ChildOutcome {
  std::optional<int> exit_code;
  std::string out;
  std::string err;
};

ChildOutcome run_tavio(std::vector<std::string> args) {
  test::RunningProgram program(std::move(args));
  EXPECT_TRUE(program.started());
  auto code = program.wait_exit();
  return {code, program.output(), program.errors()};
}

TEST(StartupProcess, CrashReporterRefusesAPathAsSocketNameAndEndsWithZero) {
  tavio::testing::TempHome home;
  ::setenv("TAVIO_CRASH_DSN", "http://abc@127.0.0.1:9/1", 1);
  // The reporter takes a plain name inside its private folder, never a path; it builds no
  // plugin or window either way.
  auto outcome = run_tavio({"--crash-reporter-server", "../escape"});
  ::unsetenv("TAVIO_CRASH_DSN");
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.out, "");
  EXPECT_FALSE(std::filesystem::exists(home.root() / "escape"));
}

}  // namespace
}  // namespace tavio::app
