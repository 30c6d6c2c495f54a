// Browser classification, and detection through the real xdg-mime against a private set of
// desktop associations, with its fall-backs when the query cannot answer.

#include "plugins/auth0/browser/default_browser.h"

#include <gtest/gtest.h>

#include "shell/testing_support/fake_launcher.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace tavio::auth0 {
namespace {

// Covers the search order, mixed case, names that only resemble a known browser, and the two
// spellings of a kind's name.
TEST(BrowserKind, ClassificationOrderAndNames) {
  struct Case {
    const char* id;
    BrowserKind kind;
  };
  const Case cases[] = {
      {"google-chrome.desktop", BrowserKind::Chrome},
      {"ChromeHTML", BrowserKind::Chrome},
      {"brave-browser-chrome.desktop", BrowserKind::Brave},  // another browser wins over "chrome"
      {"MSEdgeHTM-Chrome", BrowserKind::Edge},
      {"firefox-esr.desktop", BrowserKind::Firefox},
      {"FirefoxURL-308046B0AF4A39CB", BrowserKind::Firefox},
      {"opera.desktop", BrowserKind::Opera},
      {"com.apple.Safari", BrowserKind::Safari},
      {"chromium.desktop", BrowserKind::Unknown},
      {"org.gnome.Epiphany.desktop", BrowserKind::Unknown},
      {"", BrowserKind::Unknown},
      {"\xC3\x89" "DGE", BrowserKind::Unknown},  // only ASCII letters are lower-cased: "Édge"
  };
  for (const auto& c : cases) EXPECT_EQ(browser_kind_from_id(c.id), c.kind) << c.id;
  EXPECT_EQ(serialized_name(BrowserKind::Chrome), "chrome");
  EXPECT_EQ(serialized_name(BrowserKind::Unknown), "unknown");
  EXPECT_EQ(log_name(BrowserKind::Firefox), "Firefox");
}

using testing::ScopedEnv;

// Runs the real xdg-mime, so the machine running the test needs it installed. The configuration
// and data folders are redirected to a temporary directory to make the answer independent of the
// user's own associations.
TEST(DefaultBrowser, TheDesktopsHttpsAssociationThroughXdgMime) {
  testing::TempDir dir;
  // Two handlers are listed to show that the first one decides: Brave is expected although
  // firefox.desktop follows.
  dir.write_file("config/mimeapps.list",
                 "[Default Applications]\nx-scheme-handler/https=Brave-Browser.desktop;firefox.desktop;\n");
  // The association counts only for an application the desktop knows.
  dir.write_file("data/applications/Brave-Browser.desktop",
                 "[Desktop Entry]\nType=Application\nName=B\nExec=true %u\nMimeType=x-scheme-handler/https;\n");
  ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
  ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
  // xdg-mime chooses how to query by the desktop it detects, so the session's own value must not
  // reach it.
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", "");
  testing::LogCapture logs;
  shell::SystemLauncher launcher;
  const auto found = detect_default_browser(launcher);
  EXPECT_EQ(found.kind, BrowserKind::Brave);
  // Classification lower-cases a copy, so the reported identifier keeps its capitals.
  EXPECT_EQ(found.identifier, "Brave-Browser.desktop");  // letters unchanged
  EXPECT_EQ(found.detection_source, "xdg_mime");
  bool logged = false;
  for (const auto& r : logs.records()) {
    if (r.message != "[auth0:browser] Windows default browser detected") continue;
    logged = true;
    // Asserted, not just expected, because the next lines index both fields.
    ASSERT_EQ(r.fields.size(), 2u);
    EXPECT_EQ(r.fields[0].value, "Brave-Browser.desktop");
    EXPECT_EQ(r.fields[1].value, "Brave");
  }
  // Without this flag the test would pass even if the loop never met the message.
  EXPECT_TRUE(logged);
}

// Scripts one outcome per case and checks that the result, the command line and the single warning
// are right each time.
TEST(DefaultBrowser, EveryFailureIsUnknownWithOneWarning) {
  struct Case {
    const char* name;
    shell::ProcessOutcome outcome;
    const char* warning;
  };
  // The values are exit code, timed-out flag and output. The first case exits with 0 and fails
  // only on its blank output, hence the different warning.
  const Case cases[] = {
      {"no association", {0, false, "\n"}, "[auth0:browser] Failed to read ProgId from registry"},
      {"query failed", {4, false, ""}, "[auth0:browser] Failed to open URL associations registry key"},
      {"query hung", {-1, true, ""}, "[auth0:browser] Failed to open URL associations registry key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so that the count of one record below covers that case alone.
    testing::LogCapture logs;
    shell::test::FakeLauncher launcher;
    launcher.answer(c.outcome);
    const auto found = detect_default_browser(launcher);
    EXPECT_EQ(found.kind, BrowserKind::Unknown);
    EXPECT_EQ(found.identifier, std::nullopt);
    EXPECT_EQ(found.detection_source, "xdg_mime");
    // One run only: a failed query is not retried.
    ASSERT_EQ(launcher.runs().size(), 1u);
    EXPECT_EQ(launcher.runs()[0],
              (std::vector<std::string>{"xdg-mime", "query", "default", "x-scheme-handler/https"}));
    const auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::warn);
    EXPECT_EQ(records[0].message, c.warning);
    ASSERT_EQ(records[0].fields.size(), 1u);
    EXPECT_EQ(records[0].fields[0].key, "error");
  }

  // Without the program at all.
  testing::LogCapture logs;
  // The program cannot be found on this search path, so here the real launcher has to produce the
  // failure instead of a scripted outcome.
  ScopedEnv path("PATH", "/nonexistent");
  shell::SystemLauncher launcher;
  EXPECT_EQ(detect_default_browser(launcher).kind, BrowserKind::Unknown);
  EXPECT_TRUE(logs.contains("[auth0:browser] Failed to open URL associations registry key"));
}

TEST(DefaultBrowser, TrailingLineEndsAndNulsAreNotPartOfTheName) {
  shell::test::FakeLauncher launcher;
  // The length is explicit because building from the literal alone would stop at the first NUL.
  // The 13 bytes are 9 letters, two NULs, CR and LF: the cut at the line feed drops the last, and
  // the trimming loop then removes CR and both NULs.
  launcher.answer({0, false, std::string("MSEdgeHTM\0\0\r\n", 13)});
  const auto found = detect_default_browser(launcher);
  EXPECT_EQ(found.kind, BrowserKind::Edge);
  EXPECT_EQ(found.identifier, "MSEdgeHTM");
}

}  // namespace
}  // namespace tavio::auth0
