// Starting a sign-in in the real program: "plugin:auth0|auth_login" answers the attempt and the
// authorize URL and hands that URL to the desktop's https handler (a private association whose
// handler records what it was given), writes the telemetry record to the log, and refuses bad
// arguments and a desktop that cannot open the address.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "testing/headless_driver.h"

namespace {

using nlohmann::json;
using tavio::testing::HeadlessDriver;
using namespace std::chrono_literals;

// The handler of https links in the child's private desktop folders: a script that writes its
// arguments, one per line, to `seen`.
void associate_https_handler(const std::filesystem::path& home, const std::filesystem::path& seen) {
  const auto script = home / "bin" / "browser.sh";
  std::filesystem::create_directories(script.parent_path());
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << seen.string() << ".tmp\"\nmv \"" << seen.string()
        << ".tmp\" \"" << seen.string() << "\"\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(home / ".local/share/applications");
  std::ofstream(home / ".local/share/applications/firefox-test.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/https;\n";
  std::filesystem::create_directories(home / ".config");
  std::ofstream(home / ".config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=firefox-test.desktop\n";
}

std::string wait_for_file(const std::filesystem::path& path) {
  for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i) std::this_thread::sleep_for(10ms);
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(Auth0BlackBox, LoginOpensTheAuthorizeUrlInTheDesktopsBrowser) {
  HeadlessDriver tavio({.env = {{"XDG_CURRENT_DESKTOP", ""}}});
  const auto seen = tavio.home() / "opened.txt";
  associate_https_handler(tavio.home(), seen);

  const json first = tavio.call("plugin:auth0|auth_login", {{"request", {{"loginHint", "dr.a@clinic.test"}}}});
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  const json& ok = first["ok"];
  EXPECT_EQ(ok["status"], "launched");
  EXPECT_EQ(ok["browser"], "firefox");
  const std::string url = ok["authUrl"];
  EXPECT_TRUE(url.starts_with("https://")) << url;
  EXPECT_NE(url.find("/authorize?client_id="), std::string::npos) << url;
  EXPECT_NE(url.find("&response_type=code&"), std::string::npos) << url;
  EXPECT_NE(url.find("&code_challenge_method=S256&state="), std::string::npos) << url;
  EXPECT_TRUE(url.ends_with("&login_hint=dr.a%40clinic.test")) << url;
  const std::string attempt = ok["attemptId"];
  EXPECT_EQ(attempt.size(), 36u);
  EXPECT_EQ(wait_for_file(seen), url + "\n");

  // A second start is a new attempt with a new state.
  std::filesystem::remove(seen);
  const json second = tavio.call("plugin:auth0|auth_login", {{"request", json::object()}});
  ASSERT_TRUE(second.contains("ok")) << second.dump();
  EXPECT_NE(second["ok"]["attemptId"], attempt);
  const std::string second_url = second["ok"]["authUrl"];
  EXPECT_NE(second_url.substr(second_url.find("&state=")), url.substr(url.find("&state=")));
  EXPECT_EQ(wait_for_file(seen), second_url + "\n");

  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
  EXPECT_NE(exit.stderr_text.find("auth0: event=auth.browser_launched payload={\"attempt_id\":\"" + attempt +
                                  "\",\"browser\":\"firefox\",\"identifier\":\"firefox-test.desktop\","
                                  "\"detection_source\":\"xdg_mime\"}"),
            std::string::npos)
      << exit.stderr_text;
  EXPECT_NE(exit.stderr_text.find("[auth_login] Browser launched successfully attempt_id=" + attempt),
            std::string::npos);
  // The state and the challenge stay out of the log.
  const auto state = url.substr(url.find("&state=") + 7, 43);
  EXPECT_EQ(exit.stderr_text.find(state), std::string::npos);
}

TEST(Auth0BlackBox, ArgumentsAreCheckedAndARefusedLaunchIsASignInError) {
  // The machine's own applications stay out of reach: an https handler installed system-wide
  // (a browser package) would otherwise be found and launched.
  HeadlessDriver tavio({.env = {{"XDG_DATA_DIRS", "/nonexistent/tavio-no-system-applications"}}});
  struct Refused {
    json args;
    const char* error;
  };
  const Refused refused[] = {
      {json::object(),
       "invalid args `request` for command `auth_login`: command auth_login missing required key request"},
      {{{"request", nullptr}},
       "invalid args `request` for command `auth_login`: invalid type: null, expected struct LoginRequest"},
      {{{"request", {{"scope", 5}}}},
       "invalid args `request` for command `auth_login`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(tavio.call("plugin:auth0|auth_login", r.args)["err"], r.error) << r.args.dump();
  }

  // No handler for https links in the private desktop folders: the desktop refuses.
  const json answer = tavio.call("plugin:auth0|auth_login", {{"request", json::object()}});
  ASSERT_TRUE(answer.contains("err")) << answer.dump();
  EXPECT_EQ(answer["err"]["error_code"], "AUTH_BROWSER_LAUNCH_FAILED");
  const std::string message = answer["err"]["message"];
  EXPECT_TRUE(message.starts_with("browser launch failed: ")) << message;
  EXPECT_EQ(answer["err"].size(), 2u);

  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
  const auto launched = exit.stderr_text.find("event=auth.browser_launched payload=");
  const auto blocked = exit.stderr_text.find("event=auth.browser_blocked payload=");
  ASSERT_NE(launched, std::string::npos) << exit.stderr_text;
  ASSERT_NE(blocked, std::string::npos) << exit.stderr_text;
  EXPECT_LT(launched, blocked);
  EXPECT_NE(exit.stderr_text.find("\"browser\":\"unknown\",\"identifier\":null,\"error\":\""), std::string::npos)
      << exit.stderr_text.substr(blocked, 300);
}

}  // namespace
