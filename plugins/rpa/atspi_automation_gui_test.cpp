// Element search and actions on the real desktop: the accessibility tree over AT-SPI (on the
// test services' accessibility bus) of the GTK target program, with XTest input and XGetImage
// capture for the fall-backs and the batch.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/atspi/atspi_worker.h"
#include "plugins/rpa/lib/plugin_test_app.h"
#include "testing/uia_target_process.h"

namespace tavio::rpa {
namespace {

using nlohmann::json;

class AtspiAutomationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY (run under scripts/services.sh)";
    app_ = std::make_unique<test::PluginTestApp>(platform::uia::make_uia_platform(worker_));
    ASSERT_EQ(app_->call("create_session", {{"sessionId", "s"}}).text, "null");
    testing::UiaTargetProcess::Options options;
    options.accessible = true;
    target_ = std::make_unique<testing::UiaTargetProcess>(options);
    ASSERT_TRUE(target_->wait_ready());
    window_ = window_of(target_->pid());
    ASSERT_NE(window_, 0u) << "the target's window is not listed";
  }
  json ok(std::string_view command, json args) {
    args["sessionId"] = "s";
    auto answer = app_->call(command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
    return answer.ok ? json::parse(answer.text) : json();
  }
  std::uint64_t window_of(pid_t pid) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      for (const auto& w : ok("list_windows", json::object())) {
        if (w["processId"] == pid) return w["handle"].get<std::uint64_t>();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  }
  // The target registers with the accessibility bus shortly after it shows its window.
  json find(json selector) {
    return ok("find_element", {{"selector", std::move(selector)},
                               {"options", {{"windowHandle", window_}, {"timeoutMs", 10000}}}});
  }
  std::string last_lines() const {
    const auto lines = target_->lines();
    const auto from = lines.size() > 12 ? lines.size() - 12 : 0;
    return fmt::format("{}", fmt::join(lines.begin() + long(from), lines.end(), " | "));
  }

  std::shared_ptr<platform::atspi::AtspiWorker> worker_ =
      std::make_shared<platform::atspi::AtspiWorker>();
  std::unique_ptr<test::PluginTestApp> app_;
  std::unique_ptr<testing::UiaTargetProcess> target_;
  std::uint64_t window_ = 0;
};

TEST_F(AtspiAutomationTest, AButtonFoundByRoleAndNameIsInvoked) {
  auto found = find({{"role", "button"}, {"name", "OK"}});
  ASSERT_TRUE(found.contains("handle")) << found.dump();
  EXPECT_EQ(found["info"]["role"], "button");
  EXPECT_EQ(found["info"]["name"], "OK");
  auto place = target_->place("ok");
  ASSERT_TRUE(place.has_value());
  EXPECT_EQ(found["info"]["boundingRect"],
            json({{"x", place->x}, {"y", place->y}, {"width", place->width},
                  {"height", place->height}}));
  ok("element_click", {{"elementHandle", found["handle"]}});
  EXPECT_TRUE(target_->wait_line("clicked OK")) << last_lines();

  // Roles of the other parts, and a search limited to the window finds nothing outside it.
  auto all = ok("find_all_elements", {{"selector", {{"role", "button"}}},
                                      {"options", {{"windowHandle", window_}}}});
  std::vector<std::string> names;
  for (const auto& e : all) names.push_back(e["info"]["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"OK", "Cancel"}));
}

TEST_F(AtspiAutomationTest, ATextEntryGetsItsValueAndTypedText) {
  auto entry = find({{"role", "textField"}});
  ASSERT_TRUE(entry.contains("handle")) << entry.dump();
  ok("element_set_value", {{"elementHandle", entry["handle"]}, {"value", "Hello"}});
  EXPECT_TRUE(target_->wait_line("entry Hello")) << last_lines();
  // The entry holds the keyboard focus already: it is not asked again (which would select its
  // text), and the typing goes in at its caret, which a new value leaves at the start.
  ok("element_type", {{"elementHandle", entry["handle"]}, {"text", "there "}});
  EXPECT_TRUE(target_->wait_line("entry there Hello")) << last_lines();
}

TEST_F(AtspiAutomationTest, ABatchClicksTypesAndAnswersItsFinalScreenshot) {
  auto entry = target_->place("entry");
  ASSERT_TRUE(entry.has_value());
  auto result = ok("execute_batch",
                   {{"actions",
                     {{{"action_type", "click"}, {"x", entry->centre_x()}, {"y", entry->centre_y()}},
                      {{"action_type", "type"}, {"text", "batch 7"}},
                      {{"action_type", "screenshot"}}}}});
  EXPECT_EQ(result["results"].dump(), R"([{"success":true},{"success":true},{"success":true}])");
  ASSERT_TRUE(result.contains("screenshot"));
  EXPECT_GT(result["screenshot"]["width"].get<int>(), 0);
  EXPECT_FALSE(result["screenshot"]["base64Png"].get<std::string>().empty());
  EXPECT_TRUE(target_->wait_line("entry batch 7")) << last_lines();
}

}  // namespace
}  // namespace tavio::rpa
