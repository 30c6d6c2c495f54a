#include "app/lib/log_plugin_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/lib/log_context.h"
#include "shell/app.h"
#include "shell/headless/headless_backend.h"
#include "shell/testing_support/test_app.h"
#include "testing/temp_home.h"

namespace tavio::app {
namespace {

log::Record record(std::string target, std::string message = "m",
                   log::Level level = log::Level::info) {
  log::Record r;
  r.level = level;
  r.target = std::move(target);
  r.message = std::move(message);
  return r;
}

TEST(LogTargets, IntegrationPrefixesAreExactAndCaseSensitive) {
  struct Case {
    const char* target;
    bool genie;
    bool gdt;
  };
  const Case cases[] = {
      {"genie::soap", true, false},  {"genie", false, false},       {"Genie::soap", false, false},
      {"gdt::", false, true},        {"gdt::watcher", false, true}, {"gdt", false, false},
      {"app::gdt::x", false, false}, {"genie:soap", false, false},  {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_genie_log_target(record(c.target)), c.genie) << c.target;
    EXPECT_EQ(is_gdt_log_target(record(c.target)), c.gdt) << c.target;
  }
}

TEST(JsonLogFormat, FieldsBesideTheMessageNeverOverTheRecordsOwnKeys) {
  auto r = record("auth0", "", log::Level::info);
  r.fields = {{"event", "auth.crash_recovery"}, {"payload", R"({"cleared":true})"}, {"level", "x"}};
  auto parsed = nlohmann::json::parse(json_log_format(r));
  EXPECT_EQ(parsed["event"], "auth.crash_recovery");
  EXPECT_EQ(parsed["payload"], R"({"cleared":true})");
  EXPECT_EQ(parsed["level"], "INFO");
  EXPECT_EQ(parsed["message"], "");
  r.fields = {{"message", "Failed to serialize telemetry payload"}};
  EXPECT_EQ(nlohmann::json::parse(json_log_format(r))["message"], "Failed to serialize telemetry payload");
  r.message = "own";
  EXPECT_EQ(nlohmann::json::parse(json_log_format(r))["message"], "own");
}

TEST(JsonLogFormat, OneObjectWithSortedKeysAndTheContext) {
  init_log_context("2.2.0");
  auto text = json_log_format(record("gdt::watcher", "[GDT] \"quoted\"", log::Level::warn));
  auto parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed["message"], "[GDT] \"quoted\"");
  EXPECT_EQ(parsed["level"], "WARN");
  EXPECT_EQ(parsed["target"], "gdt::watcher");
  EXPECT_EQ(parsed["file"], "");
  EXPECT_EQ(parsed["module_path"], "");
  EXPECT_EQ(parsed["line"], 0);
  EXPECT_EQ(parsed["desktop_version"], "2.2.0");
  EXPECT_EQ(parsed["service"], "velmar-desktop-app");
  EXPECT_EQ(parsed["runtime"].get<std::string>().size(), 10u);
  // Keys in ascending byte order, as written.
  std::vector<std::string> keys;
  std::size_t pos = 0;
  while ((pos = text.find("\":", pos)) != std::string::npos) {
    auto start = text.rfind(",\"", pos);
    auto brace = text.rfind("{\"", pos);
    start = (start == std::string::npos || (brace != std::string::npos && brace > start)) ? brace
                                                                                          : start;
    keys.push_back(text.substr(start + 2, pos - start - 2));
    pos += 2;
  }
  const std::vector<std::string> expected = {
      "arch",    "desktop_version", "family", "file",    "level",   "line",
      "message", "module_path",     "os",     "runtime", "service", "target"};
  EXPECT_EQ(keys, expected) << text;
}

TEST(MergeLogContext, OnlyObjectsAreMerged) {
  init_log_context("2.2.0");
  EXPECT_EQ(merge_log_context(nlohmann::json("text")), nlohmann::json("text"));
  auto merged = merge_log_context({{"service", "other"}, {"x", 1}});
  EXPECT_EQ(merged["service"], "velmar-desktop-app");
  EXPECT_EQ(merged["x"], 1);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class LogPluginFiles : public ::testing::Test {
 protected:
  // Builds an app whose only plugin is the log plugin with `options`; its set-up hook attaches
  // the plugin to the logging facade.
  void start(shell::LogPluginOptions options) {
    shell::Builder builder;
    builder.plugin(shell::make_log_plugin(std::move(options)));
    auto app = builder.build(shell::test::context({shell::test::window("main")}),
                             std::make_unique<shell::HeadlessBackend>());
    ASSERT_TRUE(app.has_value());
    app_.emplace(std::move(*app));
    log_dir_ = *app_->handle().path().resolve(shell::BaseDirectory::app_log);
  }
  void TearDown() override {
    // The app never ran its loop, so its plugin is still attached to the facade.
    log::clear_sinks();
    app_.reset();
  }
  tavio::testing::TempHome home_;
  std::optional<shell::App> app_;
  std::filesystem::path log_dir_;
};

TEST_F(LogPluginFiles, IntegrationRecordsGoToTheirOwnFiles) {
  log::set_filter("trace");
  start(build_log_plugin(false));
  log::dispatch(log::Level::info, "genie::soap", "to genie");
  log::dispatch(log::Level::info, "gdt::", "to gdt");
  log::dispatch(log::Level::info, "genie", "pages only");
  log::dispatch(log::Level::info, "Gdt::watcher", "pages only");
  log::dispatch(log::Level::debug, "gdt::watcher", "below the plugin's level");
  log::flush();
  auto genie = read_file(log_dir_ / "genie-integration.log");
  auto gdt = read_file(log_dir_ / "gdt-integration.log");
  EXPECT_NE(genie.find("to genie"), std::string::npos);
  EXPECT_EQ(genie.find("to gdt"), std::string::npos);
  EXPECT_NE(gdt.find("to gdt"), std::string::npos);
  EXPECT_EQ(gdt.find("to genie"), std::string::npos);
  EXPECT_EQ((genie + gdt).find("pages only"), std::string::npos);
  EXPECT_EQ(gdt.find("below the plugin"), std::string::npos);
  // Each line is one JSON record.
  auto line = gdt.substr(0, gdt.find('\n'));
  EXPECT_EQ(nlohmann::json::parse(line)["target"], "gdt::");
  EXPECT_FALSE(std::filesystem::exists(log_dir_ / "tavio.log"));
  log::set_filter("info");
}

TEST_F(LogPluginFiles, FilesRotateAtTheSizeLimitKeepingTheNewest) {
  auto options = build_log_plugin(false);
  EXPECT_EQ(options.max_file_size, 5'000'000u);
  EXPECT_EQ(options.keep_files, 14u);
  // Same outputs with a small limit, so the test writes kilobytes rather than megabytes.
  options.max_file_size = 2'000;
  options.keep_files = 3;
  start(std::move(options));
  const std::string filler(150, 'x');
  for (int i = 0; i < 200; ++i)
    log::dispatch(log::Level::info, "gdt::watcher", fmt::format("{} {}", i, filler));
  log::flush();
  EXPECT_TRUE(std::filesystem::exists(log_dir_ / "gdt-integration.1.log"));
  EXPECT_TRUE(std::filesystem::exists(log_dir_ / "gdt-integration.3.log"));
  EXPECT_FALSE(std::filesystem::exists(log_dir_ / "gdt-integration.4.log"));
  EXPECT_LE(std::filesystem::file_size(log_dir_ / "gdt-integration.log"), 2'000u);
  // The newest record is in the live file.
  EXPECT_NE(read_file(log_dir_ / "gdt-integration.log").find("199 "), std::string::npos);
}

}  // namespace
}  // namespace tavio::app
