// Signing in through the windowed program on the test display: the page asks for a login, the
// program opens the system browser (a stand-in that records the address), the test plays the
// browser at the fake identity service, and the desktop starts a second `tavio` with the
// callback link, which hands it to the running program; the running program completes the
// sign-in and its page hears of it. Closing the main window then signs out before the end. The test reaches the page through WebKitGTK's remote
// inspector (WEBKIT_INSPECTOR_HTTP_SERVER), as the page's own script would call.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "base/file_text.h"
#include "testing/identity/fake_identity_service.h"
#include "testing/running_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/loopback_port.h"
#include "testing/web_inspector.h"
#include "tests/sign_in_test_support.h"

namespace {

using nlohmann::json;
using tavio::testing::eventually;
using tavio::testing::FakeIdentityService;
using tavio::testing::RunningProgram;
using tavio::testing::WebInspector;
namespace sign_in = tavio::testing::sign_in;

constexpr const char* kAuth0SigninDesktopTestClient = "desktop-client";

TEST(Auth0SignInDesktop, ASecondLaunchHandsTheCallbackToTheRunningWindowedProgram) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (scripts/test starts Xvfb)";
  if (!tavio::testing::session_bus_address()) GTEST_SKIP() << tavio::testing::kNoSessionBus;
  FakeIdentityService identity(kAuth0SigninDesktopTestClient);
  tavio::testing::TempDir dir;
  const auto home = dir.path() / "home";
  const auto opened = dir.path() / "opened.txt";
  const auto browser = dir.write_file("browser.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
  sign_in::associate_browser(home, browser.string());
  const auto runtime_dir = dir.path() / "run";
  std::filesystem::create_directories(runtime_dir);
  std::filesystem::permissions(runtime_dir, std::filesystem::perms::owner_all);

  const int inspector_port = tavio::testing::free_loopback_port();
  ASSERT_GT(inspector_port, 0);
  auto env = sign_in::environment_for(home, identity.domain(), kAuth0SigninDesktopTestClient);
  env.insert(env.end(), {{"XDG_RUNTIME_DIR", runtime_dir.string()},
                         {"TAVIO_PLATFORM", "sim"},
                         {"TAVIO_CRASH_DSN", "http://0123456789abcdef@127.0.0.1:9/1"},
                         {"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(inspector_port)}});

  // --debug: every log line also on standard output.
  RunningProgram first(TAVIO_BINARY, {"--debug"}, env);
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.wait_for_output("Trace-level logging enabled")) << first.output() << first.errors();
  auto page = WebInspector::attach(inspector_port, "tavio://localhost/index.html");
  ASSERT_TRUE(page.has_value()) << page.error() << "\n" << first.errors();
  auto& main_page = **page;

  // The page listens for the outcome, then asks for a login as the web UI does.
  auto listening = main_page.call_async(
      "window.__TAVIO__.listen('auth:login-success', (e) => { window.__signedIn = e.payload; })");
  ASSERT_TRUE(listening.has_value() && listening->contains("ok")) << (listening ? listening->dump() : listening.error());
  auto login = main_page.call_async("window.__TAVIO__.invoke('plugin:auth0|auth_login', {request: {}})");
  ASSERT_TRUE(login.has_value()) << login.error();
  ASSERT_TRUE(login->contains("ok")) << login->dump() << "\n" << first.output();
  const std::string auth_url = (*login)["ok"]["authUrl"];

  // The system browser was given the authorize address.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(opened); }, std::chrono::seconds(30))) << first.output();
  EXPECT_EQ(tavio::read_file_bytes(opened).value_or(""), auth_url + "\n");

  // The browser's part at the identity service, up to the post-sign-in page's link.
  httplib::Client service(identity.domain());
  auto reply = service.Get(auth_url.substr(identity.domain().size()));
  ASSERT_TRUE(reply && reply->status == 302) << auth_url;
  const std::string callback = sign_in::callback_link_from(reply->get_header_value("Location"));
  const std::string code = sign_in::query_value(callback, "code");
  ASSERT_FALSE(code.empty()) << callback;

  // The desktop opens the link: a second launch hands it over and ends at once.
  RunningProgram second(TAVIO_BINARY, {callback}, env);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait_exit(), 0) << second.errors();

  ASSERT_TRUE(first.wait_for_output("Auth0 deep-link handled successfully")) << first.output();
  EXPECT_EQ(identity.token_requests().size(), 1u);
  json signed_in;
  ASSERT_TRUE(eventually([&] {
    auto value = main_page.evaluate("window.__signedIn || null");
    if (value && !value->is_null()) signed_in = *value;
    return !signed_in.is_null();
  }, std::chrono::seconds(30))) << "the page never heard auth:login-success";
  EXPECT_EQ(signed_in["isAuthenticated"], true);
  EXPECT_EQ(signed_in["hasRefreshToken"], true);
  auto session = main_page.call_async("window.__TAVIO__.invoke('plugin:auth0|auth_session', {})");
  ASSERT_TRUE(session.has_value()) << session.error();
  EXPECT_EQ((*session)["ok"]["accessToken"], signed_in["accessToken"]) << session->dump();

  // With logout on exit, closing the main window (the page's close button) signs out first.
  auto flag = main_page.call_async("window.__TAVIO__.invoke('plugin:auth0|auth_set_logout_on_exit', {enabled: true})");
  ASSERT_TRUE(flag.has_value() && flag->contains("ok")) << (flag ? flag->dump() : flag.error());
  // The page may be gone before the inspector answers: the program's end is the answer.
  (void)main_page.evaluate("window.__TAVIO__.invoke('plugin:window|close'); true");
  EXPECT_EQ(first.wait_exit(), 0) << first.output();
  EXPECT_EQ(identity.revoke_requests().size(), 1u);
  EXPECT_NE(first.output().find("[auth0:exit] Logout-on-exit completed successfully"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(sign_in::marker_in(home)));
  for (const char* line : {"[single_instance] arg[1]: taviovelmar://auth/callback",
                           "[deep_link_router] Routing Auth0 callback", "[auth0:deeplink] Token exchange successful"}) {
    EXPECT_NE(first.output().find(line), std::string::npos) << line;
  }
  // The code never reaches a log, of either launch.
  for (const std::string& log : {first.output(), first.errors(), second.output(), second.errors()}) {
    EXPECT_EQ(log.find(code), std::string::npos) << log;
  }
}

}  // namespace
