// The program's start-up on the GTK backend with the product's own context.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "app/context/app_context.h"
#include "app/context/asset_table/embedded_assets.h"
#include "app/lib/run.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/window.h"
#include "testing/log_capture.h"
#include "testing/temp_home.h"

extern char** environ;

namespace tavio::app {
namespace {

class NullCrashClient final : public shell::CrashReportClient {
  void add_breadcrumb(const nlohmann::json&) override {}
  void send_envelope(const nlohmann::json&) override {}
  void capture_event(const nlohmann::json&) override {}
};

TEST(StartupGui, FourWindowsOnlyMainShownAndClosingMainEndsWithZero) {
  ASSERT_TRUE(shell::gtk::display_available()) << "needs a display (scripts/test starts Xvfb)";
  tavio::testing::TempHome home;
  tavio::testing::LogCapture logs("info");
  auto backend = shell::gtk::make_gtk_backend();
  ASSERT_TRUE(backend.has_value());

  std::map<std::string, bool> visible_at_setup;
  StartupParts parts;
  parts.config = AppConfig::builtin();
  parts.crash_client = std::make_shared<NullCrashClient>();
  parts.after_setup = [&](const shell::AppHandle& app) {
    for (const auto& window : app.windows()) {
      visible_at_setup[window.label()] = window.is_visible().value_or(false);
    }
    // Closing the main window as a user would; the hidden windows must not keep the program.
    (void)app.run_on_main_thread([app] { (void)app.get_window("main")->close(); });
  };
  auto builder = make_app_builder(std::move(parts));
  auto context = context::generate_context(context::embedded_assets());
  ASSERT_TRUE(context.has_value());
  auto app = builder.build(std::move(context->shell), std::move(*backend));
  ASSERT_TRUE(app.has_value()) << app.error().message();
  EXPECT_EQ(app->run(on_run_event), 0);

  const std::map<std::string, bool> expected = {{"main", true},
                                                {"dictation-widget", false},
                                                {"overlay", false},
                                                {"recording-toolbar", false}};
  EXPECT_EQ(visible_at_setup, expected);
  auto messages = logs.messages_for("app");
  EXPECT_NE(std::ranges::find(messages, "App exiting — background tasks stopped"), messages.end());
  tavio::log::clear_sinks();
}

}  // namespace
}  // namespace tavio::app
