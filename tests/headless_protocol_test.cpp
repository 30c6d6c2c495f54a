// The tavio executable run black-box with --headless: lines in, lines out, logs apart.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/headless_driver.h"
#include "testing/temp_dir.h"

namespace {

using nlohmann::json;
using tavio::testing::HeadlessDriver;
using tavio::testing::HeadlessOptions;

// Events come on their own whenever the program has something to tell (log records, the
// recorder's state after start-up); the answers to the calls are everything else.
std::vector<json> answers_only(std::vector<json> lines) {
  std::erase_if(lines, [](const json& line) { return line.is_object() && line.contains("event"); });
  return lines;
}

TEST(TavioHeadless, AnswersEachLineAndEndsWithTheInput) {
  HeadlessDriver tavio;
  // All input at once, then its end: calls still unanswered then are answered before the end.
  tavio.send_raw(
      "{\"id\":1,\"cmd\":\"plugin:fs|read_file\",\"args\":{\"path\":\"/etc/passwd\"}}\n"
      "\n"
      "{\"id\":\"two\",\"cmd\":\"no_such_command\"}\n"
      "garbage");
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
  auto got = answers_only(tavio.output_lines());
  ASSERT_EQ(got.size(), 3u) << json(got).dump();
  // Answers come when they are ready; callers match them by id.
  EXPECT_EQ(tavio.wait_answer(nullptr),
            json({{"id", nullptr},
                  {"err",
                   "invalid request: syntax error while parsing value - invalid literal; "
                   "last read: 'g' at line 1 column 1"}}));
  // The main window may read files, but only inside the product's file-system scope.
  EXPECT_EQ(tavio.wait_answer(1), json({{"id", 1}, {"err", "forbidden path: /etc/passwd"}}));
  EXPECT_EQ(tavio.wait_answer("two"),
            json({{"id", "two"}, {"err", "Command no_such_command not found"}}));
}

TEST(TavioHeadless, EmptyInputEndsAtOnce) {
  HeadlessDriver tavio;
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
  EXPECT_TRUE(answers_only(tavio.output_lines()).empty()) << json(tavio.output_lines()).dump();
}

TEST(TavioHeadless, InvalidConfigurationEndsWith101BeforeAnythingStarts) {
  HeadlessDriver tavio({.env = {{"TAVIO_CRASH_DSN", ""}}});
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 101);
  EXPECT_EQ(exit.stderr_text,
            "Failed to load app configuration: "
            "ValidationFailed(\"sentry_dsn: sentry_dsn must not be empty\")\n");
  EXPECT_TRUE(tavio.output_lines().empty());
  // Neither the crash reporter nor any plugin got as far as making its folders.
  EXPECT_FALSE(std::filesystem::exists(tavio.runtime_dir() / "tavio-crash"));
  EXPECT_FALSE(std::filesystem::exists(tavio.home() / ".local/share/com.Tavio.dev"));
}

TEST(TavioHeadless, ASimulatedRecorderIsBuiltFromItsDescriptionAtStartUp) {
  tavio::testing::TempDir dir;
  const auto good = dir.write_file("recorder.json", R"({"id": "C0:FF:EE:00:00:07",
      "name": "Quorvelle-0007", "battery": 64})");
  const auto bad = dir.write_file("broken.json", R"({"id": "C0:FF:EE:00:00:07", "colour": 1})");
  struct Case {
    std::filesystem::path description;
    std::string line;
  };
  for (const auto& [description, line] :
       {Case{good, "[BLE] sim recorder in range"}, Case{bad, "[BLE] sim recorder not loaded: "}}) {
    SCOPED_TRACE(description.filename().string());
    HeadlessDriver tavio(
        {.env = {{"TAVIO_PLATFORM", "sim"}, {"TAVIO_SIM_RECORDER", description.string()}}});
    // The program answers as it does without the recorder.
    const json answer = tavio.call("get_cpu_architecture");
    EXPECT_EQ(answer.value("ok", json()), json::parse(R"({"error": null,
        "result": {"data": {"arch": "x86_64"}}})"))
        << answer.dump();
    auto exit = tavio.finish();
    EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
    // The plugin's set-up built the Bluetooth LE platform from the description, once.
    const auto at = exit.stderr_text.find(line);
    EXPECT_NE(at, std::string::npos) << exit.stderr_text;
    EXPECT_EQ(exit.stderr_text.find(line, at + 1), std::string::npos);
  }
}

}  // namespace
