// "auth_login" end to end below the IPC layer: the real xdg-mime and gio against a private set
// of desktop associations whose https handler is a script that records what it was given, and
// a refused launch scripted through the launcher.

#include "plugins/auth0/commands/login_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/credentials/sim/memory_credential_store.h"
#include "plugins/auth0/error/auth0_error_printer.h"
#include "plugins/auth0/test_support/sign_in_config.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace tavio::auth0 {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;

Auth0Config config() { return test::sign_in_config(); }

AuthStore new_store() {
  return AuthStore::without_marker(std::make_shared<KeychainTokenStorage>(
      std::make_shared<platform::credentials::sim::MemoryCredentialStore>()));
}

// xdg-mime names a handler; the opener answers with `open_code`.
class ScriptedLauncher final : public shell::ProcessLauncher {
 public:
  explicit ScriptedLauncher(int open_code) : open_code_(open_code) {}
  shell::Result<shell::ProcessOutcome> run(const std::vector<std::string>& argv, std::chrono::milliseconds) override {
    runs.push_back(argv);
    if (argv[0] == "xdg-mime") return shell::ProcessOutcome{0, false, "firefox-esr.desktop\n"};
    return shell::ProcessOutcome{open_code_, false, ""};
  }
  std::vector<std::vector<std::string>> runs;

 private:
  int open_code_;
};

std::vector<std::pair<std::string, std::string>> telemetry(const testing::LogCapture& logs) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& r : logs.records()) {
    if (r.target == "auth0" && r.fields.size() == 2 && r.fields[0].key == "event") {
      out.emplace_back(r.fields[0].value, r.fields[1].value);
    }
  }
  return out;
}

TEST(AuthLogin, OpensTheAuthorizeUrlInTheDesktopsBrowser) {
  testing::TempDir dir;
  const auto seen = dir / "opened.txt";
  const auto script = dir.write_file("browser.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + seen.string() +
                                                       ".tmp\"\nmv \"" + seen.string() + ".tmp\" \"" +
                                                       seen.string() + "\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  dir.write_file("data/applications/test-chrome.desktop",
                 "[Desktop Entry]\nType=Application\nName=Test\nExec=" + script.string() +
                     " %u\nMimeType=x-scheme-handler/https;\n");
  dir.write_file("config/mimeapps.list", "[Default Applications]\nx-scheme-handler/https=test-chrome.desktop\n");
  ScopedEnv config_home("XDG_CONFIG_HOME", (dir / "config").string());
  ScopedEnv data_home("XDG_DATA_HOME", (dir / "data").string());
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", "");

  testing::LogCapture logs;
  auto store = new_store();
  shell::SystemLauncher launcher;
  auto answer = auth_login(store, config(), LoginRequest{}, launcher);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->browser, BrowserKind::Chrome);
  EXPECT_TRUE(answer->auth_url.starts_with("https://tenant.example-id.test/authorize?client_id=client123&"));
  auto pending = store.take_pending_attempt();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->attempt_id, answer->attempt_id);
  EXPECT_EQ(pending->auth_url, answer->auth_url);

  // The handler got the URL as one argument, untouched.
  for (int i = 0; i < 500 && !std::filesystem::exists(seen); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(testing::read_file(seen), answer->auth_url + "\n");

  const auto written = telemetry(logs);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].first, "auth.browser_launched");
  EXPECT_EQ(written[0].second, R"({"attempt_id":")" + answer->attempt_id +
                                   R"(","browser":"chrome","identifier":"test-chrome.desktop","detection_source":"xdg_mime"})");
  EXPECT_TRUE(logs.contains("[auth_login] Browser launched successfully"));
  // Nothing of the URL's secrets reaches the log.
  EXPECT_EQ(logs.first_mention(pending->state), std::nullopt);
  EXPECT_EQ(logs.first_mention(pending->pkce.code_challenge), std::nullopt);
}

TEST(AuthLogin, RefusedLaunchFailsAfterBothRecordsAndKeepsTheAttempt) {
  testing::LogCapture logs;
  auto store = new_store();
  ScriptedLauncher launcher(2);
  auto answer = auth_login(store, config(), LoginRequest{}, launcher);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), "AUTH_BROWSER_LAUNCH_FAILED");
  EXPECT_EQ(answer.error().message(),
            "browser launch failed: the desktop could not open the address (gio open exited with code 2)");
  ASSERT_EQ(launcher.runs.size(), 2u);
  EXPECT_EQ(launcher.runs[1][0], "gio");
  EXPECT_EQ(launcher.runs[1][2], "--");

  auto pending = store.take_pending_attempt();
  ASSERT_TRUE(pending);
  const auto written = telemetry(logs);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].first, "auth.browser_launched");
  EXPECT_EQ(written[1].first, "auth.browser_blocked");
  EXPECT_EQ(written[1].second, R"({"attempt_id":")" + pending->attempt_id +
                                   R"x(","browser":"firefox","identifier":"firefox-esr.desktop","error":"the desktop could not open the address (gio open exited with code 2)"})x");
}

TEST(AuthLogin, BadConfigurationStartsNothing) {
  testing::LogCapture logs;
  auto store = new_store();
  ScriptedLauncher launcher(0);
  auto c = config();
  c.domain = "http://tenant.example-id.test";
  auto answer = auth_login(store, c, LoginRequest{}, launcher);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().variant(), Auth0Error::Variant::AuthorizeUrl);
  EXPECT_TRUE(launcher.runs.empty());
  EXPECT_TRUE(telemetry(logs).empty());
  EXPECT_FALSE(store.take_pending_attempt());
}

}  // namespace
}  // namespace tavio::auth0
