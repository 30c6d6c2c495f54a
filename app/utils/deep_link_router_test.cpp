// Deep links: which links reach the sign-in handler, what is logged (never a query), launch
// links in order, and what a second launch does to the main window.

#include "app/utils/deep_link_router.h"

#include <gtest/gtest.h>

#include "app/utils/headless_test_app.h"
#include "testing/log_capture.h"

namespace tavio::app {
namespace {

constexpr const char* kSecret = "s3cretCode";

struct SignInDouble {
  std::vector<std::string> urls;
  std::expected<void, std::string> answer;
  AuthDeepLinkHandler handler() {
    return [this](const std::string& url) {
      urls.push_back(url);
      return answer;
    };
  }
};

TEST(DeepLinkRouter, RoutingTable) {
  struct Case {
    std::string url;
    bool routed;
    const char* logged;  // the router's last line
  };
  const std::string q = std::string("?code=") + kSecret + "&state=st#frag" + kSecret;
  const std::vector<Case> cases = {
      {"taviovelmar://auth/callback" + q, true, "[deep_link_router] Routing Auth0 callback"},
      {"TAVIOVELMAR://AUTH/callback" + q, true, "[deep_link_router] Routing Auth0 callback"},
      {"taviovelmarstaging://auth/callback" + q, true, "[deep_link_router] Routing Auth0 callback"},
      {"taviovelmar://other/auth/callback" + q, true, "[deep_link_router] Routing Auth0 callback"},
      {"taviovelmar://auth/Callback" + q, false, "[deep_link_router] Unhandled deep link path"},
      {"taviovelmar://auth/callback/" + q, false, "[deep_link_router] Unhandled deep link path"},
      {"taviovelmar://auth/auth/callback" + q, false,
       "[deep_link_router] Unhandled deep link path"},
      {"https://auth/callback" + q, false, "[deep_link_router] Unsupported scheme"},
      {"taviovelmarx://auth/callback" + q, false, "[deep_link_router] Unsupported scheme"},
      {"no link at all", false, "[deep_link_router] Failed to parse deep link"},
      // No colon: the whole text, sign-in code included, is no scheme to log.
      {"taviovelmar//auth/callback" + q, false, "[deep_link_router] Failed to parse deep link"},
      // What follows a NUL is not silently dropped.
      {std::string("taviovelmar://auth/callback\0", 28) + "/../x" + q, false,
       "[deep_link_router] Failed to parse deep link"},
      {"taviovelmar://me:" + std::string(kSecret) + "@auth/callback" + q, true,
       "[deep_link_router] Routing Auth0 callback"},
  };
  for (const auto& c : cases) {
    testing::LogCapture logs;
    SignInDouble sign_in;
    EXPECT_EQ(route_deep_link(c.url, sign_in.handler()), c.routed) << c.url;
    auto lines = logs.messages_for("app::ipc::deep_link_router");
    ASSERT_GE(lines.size(), 2u) << c.url;
    EXPECT_EQ(lines.front(), "[deep_link_router] Received deep link");
    EXPECT_EQ(lines.back(), c.logged) << c.url;
    if (c.routed) {
      ASSERT_EQ(sign_in.urls.size(), 1u);
      // The handler gets the whole link, query included.
      EXPECT_NE(sign_in.urls[0].find(std::string("code=") + kSecret), std::string::npos);
    } else {
      EXPECT_TRUE(sign_in.urls.empty()) << c.url;
    }
    EXPECT_EQ(logs.first_mention(kSecret), std::nullopt);
  }
}

TEST(DeepLinkRouter, SignInFailureIsLoggedAndStillCountsAsRouted) {
  testing::LogCapture logs;
  SignInDouble sign_in;
  sign_in.answer = std::unexpected(std::string("config_missing"));
  EXPECT_TRUE(route_deep_link("taviovelmar://auth/callback?code=x", sign_in.handler()));
  const auto records = logs.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().message, "[deep_link_router] Auth0 deep link processing failed");
  ASSERT_EQ(records.back().fields.size(), 1u);
  EXPECT_EQ(records.back().fields[0].key, "error");
  EXPECT_EQ(records.back().fields[0].value, "config_missing");
}

TEST(DeepLinkRouter, NewUrlEventRoutesEachLinkInOrderWithoutLoggingQueries) {
  testing::LogCapture logs;
  SignInDouble sign_in;
  const std::string payload = std::string(R"(["taviovelmar://auth/callback?code=)") + kSecret +
                              R"(1", "taviovelmar://x/y", "taviovelmar://auth/callback?code=)" +
                              kSecret + R"(2"])";
  on_deep_link_urls(payload, sign_in.handler());
  ASSERT_EQ(sign_in.urls.size(), 2u);
  EXPECT_NE(sign_in.urls[0].find(std::string(kSecret) + "1"), std::string::npos);
  EXPECT_NE(sign_in.urls[1].find(std::string(kSecret) + "2"), std::string::npos);
  EXPECT_TRUE(logs.contains("[deep_link] on_open_url triggered with 3 URLs"));
  EXPECT_TRUE(logs.contains("[deep_link] on_open_url URL: taviovelmar://auth/callback"));
  EXPECT_EQ(logs.first_mention(kSecret), std::nullopt);
}

TEST(LoggableUrl, KeepsSchemeHostPortAndPathOnly) {
  struct Case {
    std::string url;
    std::string logged;
  } cases[] = {
      {"taviovelmar://user:PASSWORD@auth/callback?code=x", "taviovelmar://auth/callback"},
      {"https://h.example:8443/a/b?q=1#f", "https://h.example:8443/a/b"},
      {"taviovelmar//auth/callback?code=SECRET", "<not a URL, 38 bytes>"},
      {"https://u:pa/ss@h/p", "<not a URL, 19 bytes>"},
      {std::string("https://h/p\0x", 13), "<not a URL, 13 bytes>"},
  };
  for (const auto& c : cases) EXPECT_EQ(loggable_url(c.url), c.logged) << c.url;
  EXPECT_FALSE(parse_url(std::string("https://h/p\0/x", 14)).has_value());
}

TEST(DeepLinkRouter, PayloadThatIsNoListOfUrlsIsDroppedSilently) {
  for (const char* payload : {"", "{}", "[1]", "[\"a\",", "\"taviovelmar://auth/callback\""}) {
    testing::LogCapture logs;
    SignInDouble sign_in;
    on_deep_link_urls(payload, sign_in.handler());
    EXPECT_TRUE(sign_in.urls.empty()) << payload;
    EXPECT_TRUE(logs.records().empty()) << payload;
  }
}

TEST(DeepLinkRouter, LaunchLinksAreHandledInOrder) {
  SignInDouble sign_in;
  route_launch_links({"taviovelmar://auth/callback?n=1", "taviovelmarstaging://auth/callback?n=2"},
                     sign_in.handler());
  ASSERT_EQ(sign_in.urls.size(), 2u);
  EXPECT_NE(sign_in.urls[0].find("n=1"), std::string::npos);
  EXPECT_NE(sign_in.urls[1].find("n=2"), std::string::npos);
}

TEST(SecondInstance, LogsArgumentsWithoutQueriesAndBringsTheMainWindowForward) {
  test::HeadlessApp app;
  ASSERT_TRUE(app.main_window().minimize());
  ASSERT_TRUE(app.main_window().hide());
  app.settle();
  testing::LogCapture logs;
  std::vector<std::string> gdt_seen;
  GdtLaunchHandler gdt = [&](const std::vector<std::string>& args) {
    gdt_seen = args;
    return false;
  };
  const std::vector<std::string> args = {
      "/home/alice/bin/tavio", std::string("taviovelmar://auth/callback?code=") + kSecret,
      std::string("taviovelmar://me:") + kSecret + "@auth/callback", "--gdt",
      std::string("/home/alice/Patients/Smith ") + kSecret + ".gdt"};
  ASSERT_TRUE(
      app.handle().run_on_main_thread_sync([&] { on_second_instance(app.handle(), args, gdt); }));
  EXPECT_EQ(gdt_seen, args);
  EXPECT_EQ(logs.messages_for("app"),
            (std::vector<std::string>{"[single_instance] callback triggered with 5 args",
                                      "[single_instance] arg[0]: tavio",
                                      "[single_instance] arg[1]: taviovelmar://auth/callback",
                                      "[single_instance] arg[2]: taviovelmar://auth/callback",
                                      "[single_instance] arg[3]: --gdt",
                                      "[single_instance] arg[4]: <redacted>.gdt",
                                      "[single_instance] focusing existing window"}));
  EXPECT_EQ(logs.first_mention("alice"), std::nullopt);
  EXPECT_TRUE(logs.contains("Main window focused"));
  auto state = app.main_state();
  EXPECT_TRUE(state.visible);
  EXPECT_FALSE(state.minimized);
  EXPECT_TRUE(state.focused);
  EXPECT_EQ(logs.first_mention(kSecret), std::nullopt);
}

TEST(SecondInstance, GdtFileProcessedIsLogged) {
  test::HeadlessApp app;
  testing::LogCapture logs;
  GdtLaunchHandler gdt = [](const std::vector<std::string>&) { return true; };
  const std::vector<std::string> args = {"tavio", "--gdt", "/tmp/x.gdt"};
  on_second_instance(app.handle(), args, gdt);
  EXPECT_TRUE(logs.contains("[single_instance] GDT file processed"));
}

}  // namespace
}  // namespace tavio::app
