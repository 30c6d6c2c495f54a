// System queries and shared helpers: the data folder, the time zone, the base-URL check, the
// keyboard layout answer and the sidebar geometry.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/utils/base_url.h"
#include "app/utils/filesys.h"
#include "app/utils/sidebar_geometry.h"
#include "app/utils/system_queries_service.h"
#include "app/utils/timezone.h"
#include "testing/log_capture.h"
#include "testing/temp_home.h"

namespace tavio::app {
namespace {

TEST(EnsureDataDir, CreatesTavioDataInTheLocalDataFolder) {
  testing::TempHome home;
  testing::LogCapture logs;
  const auto path = ensure_data_dir();
  EXPECT_EQ(path, home.data_home() / "Tavio_data");
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_EQ(ensure_data_dir(), path);
  EXPECT_TRUE(logs.messages_for("app::utils::filesys").empty());
}

TEST(EnsureDataDir, ExistingFileInItsPlaceIsLeftAloneWithoutALog) {
  testing::TempHome home;
  std::filesystem::create_directories(home.data_home());
  std::ofstream(home.data_home() / "Tavio_data") << "x";
  testing::LogCapture logs;
  EXPECT_EQ(ensure_data_dir(), home.data_home() / "Tavio_data");
  EXPECT_TRUE(std::filesystem::is_regular_file(home.data_home() / "Tavio_data"));
  EXPECT_TRUE(logs.messages_for("app::utils::filesys").empty());
}

TEST(EnsureDataDir, FolderThatCannotBeMadeIsLoggedWithItsPathAndStillReturned) {
  testing::TempHome home;
  // A file where the data folder's parent belongs makes creation fail even as root.
  std::filesystem::create_directories(home.data_home().parent_path());
  std::filesystem::remove_all(home.data_home());
  std::ofstream(home.data_home()) << "x";
  testing::LogCapture logs;
  const auto path = ensure_data_dir();
  EXPECT_EQ(path, home.data_home() / "Tavio_data");
  auto lines = logs.messages_for("app::utils::filesys");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[filesys] Failed to create data directory " + path.string() + ": ", 0),
            0u)
      << lines[0];
}

TEST(EnsureDataDir, FallsBackToTheTemporaryFolderWithAWarning) {
  testing::TempHome home;
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  const auto tmp = home.root() / "tmp";
  std::filesystem::create_directories(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  testing::LogCapture logs;
  const auto path = ensure_data_dir();
  ::unsetenv("TMPDIR");
  EXPECT_EQ(path, tmp / "Tavio_data");
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_EQ(logs.messages_for("app::utils::filesys"),
            std::vector<std::string>{
                "[filesys] Could not determine local data directory, falling back to temp dir"});
}

TEST(DetectTimezone, SourcesInOrder) {
  testing::TempHome home;
  const auto link = home.root() / "localtime";
  std::filesystem::create_symlink("/usr/share/zoneinfo/Europe/Berlin", link);
  const auto file = home.root() / "timezone";
  std::ofstream(file) << "America/Chicago\n";
  const auto missing = home.root() / "missing";
  struct Case {
    std::optional<std::string> tz;
    std::filesystem::path link, file;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Asia/Tokyo", link, file, "Asia/Tokyo"},
      {":Pacific/Auckland", link, file, "Pacific/Auckland"},
      {":/usr/share/zoneinfo/Africa/Lagos", link, file, "Africa/Lagos"},
      {std::nullopt, link, file, "Europe/Berlin"},
      {"", link, file, "Europe/Berlin"},
      {std::nullopt, missing, file, "America/Chicago"},
      {std::nullopt, file, file, "America/Chicago"},  // a plain file is no link
      {std::nullopt, missing, missing, "UTC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect_timezone(TimezoneSources{c.tz, c.link, c.file}), c.expected)
        << c.tz.value_or("<unset>") << " " << c.link << " " << c.file;
  }
}

TEST(DetectTimezone, FallbackToUtcIsLoggedAsAWarning) {
  testing::LogCapture logs;
  EXPECT_EQ(detect_timezone(TimezoneSources{std::nullopt, "/nonexistent/a", "/nonexistent/b"}),
            "UTC");
  auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::warn);
  EXPECT_EQ(records[0].target, "app::utils::timezone");
  EXPECT_EQ(records[0].message.rfind("Failed to detect system timezone: ", 0), 0u);
  EXPECT_TRUE(records[0].message.ends_with(" \u2014 falling back to UTC"));
}

TEST(ParseBaseUrl, Table) {
  struct Case {
    std::string url;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"https://api.example.test/v1?x=1#f", ""},
      {"HTTPS://api.example.test", ""},
      {"http://api.example.test", "Base URL must use HTTPS"},
      {"https://user@api.example.test", "Base URL must not contain credentials"},
      {"https://:pw@api.example.test", "Base URL must not contain credentials"},
      {"https://user:pw@api.example.test", "Base URL must not contain credentials"},
      {"http://user:pw@api.example.test", "Base URL must use HTTPS"},
  };
  for (const auto& c : cases) {
    auto url = parse_base_url(c.url);
    if (c.error.empty()) {
      ASSERT_TRUE(url) << c.url << ": " << url.error();
      EXPECT_EQ(url->scheme, "https");
    } else {
      ASSERT_FALSE(url) << c.url;
      EXPECT_EQ(url.error(), c.error) << c.url;
    }
  }
  auto kept = parse_base_url("https://api.example.test/v1/base?x=1#f");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->path, "/v1/base");
  EXPECT_EQ(kept->text, "https://api.example.test/v1/base?x=1#f");
}

TEST(ParseBaseUrl, TextWithoutSchemeGivesTheParsersReason) {
  auto url = parse_base_url("api.example.test/v1");
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().rfind("Invalid base URL: ", 0), 0u);
  EXPECT_GT(url.error().size(), std::string("Invalid base URL: ").size());
}

TEST(SystemQueries, KeyboardLayoutIsPassedOnUnchangedOrFailsWithItsText) {
  SystemQueriesService layout(std::make_unique<FixedLayoutSource>(std::string(" De-CH ")));
  auto answer = layout.get_keyboard_layout();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->layout_id, " De-CH ");

  SystemQueriesService broken(std::make_unique<FixedLayoutSource>(
      std::unexpected(std::string("cannot open the X display"))));
  auto failed = broken.get_keyboard_layout();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "GetKeyboardLayoutNameW failed: cannot open the X display");
}

TEST(SystemQueries, AccessibilityAnswersTrueAndLogsAtDebug) {
  testing::LogCapture logs;
  SystemQueriesService queries(std::make_unique<FixedLayoutSource>(std::string("us")));
  EXPECT_TRUE(queries.check_accessibility_permission({}));
  EXPECT_TRUE(queries.request_accessibility_permission({}));
  EXPECT_EQ(logs.messages_for("app::ipc::permissions"),
            (std::vector<std::string>{"check_accessibility_permission: true",
                                      "request_accessibility_permission: true"}));
}

shell::Monitor monitor(std::int32_t x, std::uint32_t width, std::uint32_t height, double scale) {
  shell::Monitor m;
  m.position = {x, 0};
  m.size = {width, height};
  m.work_area = {{x, 0}, {width, height - 40}};
  m.scale_factor = scale;
  return m;
}

TEST(SidebarGeometry, WidthsAndPlacement) {
  struct Case {
    shell::Monitor monitor;
    double width;
    double height;
    double x;
  };
  const std::vector<Case> cases = {
      {monitor(0, 1920, 1080, 1.0), 480, 1040, 1440},
      {monitor(0, 3840, 2160, 1.0), 500, 2120, 3340},
      {monitor(0, 1024, 768, 1.0), 300, 728, 724},
      {monitor(0, 2560, 1440, 2.0), 320, 700, 960},
      {monitor(1920, 1920, 1080, 1.0), 480, 1040, 3360},
  };
  for (const auto& c : cases) {
    auto g = sidebar_geometry(c.monitor);
    EXPECT_EQ(g.width, c.width);
    EXPECT_EQ(g.min_size, (shell::LogicalSize{c.width, 500}));
    EXPECT_EQ(g.size, (shell::LogicalSize{c.width, c.height}));
    EXPECT_EQ(g.position, (shell::LogicalPosition{c.x, 0}));
  }
}

}  // namespace
}  // namespace tavio::app
