// The windowed program's main page on the test display, reached through WebKitGTK's remote
// inspector (WEBKIT_INSPECTOR_HTTP_SERVER): its event list, full, shows every line's number
// whole.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/eventually.h"
#include "testing/loopback_port.h"
#include "testing/running_program.h"
#include "testing/temp_dir.h"
#include "testing/web_inspector.h"

namespace {

using tavio::testing::RunningProgram;
using tavio::testing::WebInspector;

TEST(MainPageDesktop, AFullEventListShowsEveryLinesNumberWhole) {
  if (std::getenv("DISPLAY") == nullptr)
    GTEST_SKIP() << "needs a display (scripts/test starts Xvfb)";
  tavio::testing::TempDir dir;
  const auto home = dir.path() / "home";
  const auto runtime_dir = dir.path() / "run";
  std::filesystem::create_directories(runtime_dir);
  std::filesystem::permissions(runtime_dir, std::filesystem::perms::owner_all);
  const int inspector_port = tavio::testing::free_loopback_port();
  ASSERT_GT(inspector_port, 0);
  RunningProgram tavio(
      TAVIO_BINARY, {"--debug"},
      {{"HOME", home.string()},
       {"XDG_DATA_HOME", (home / ".local/share").string()},
       {"XDG_CONFIG_HOME", (home / ".config").string()},
       {"XDG_CACHE_HOME", (home / ".cache").string()},
       {"XDG_RUNTIME_DIR", runtime_dir.string()},
       {"TAVIO_PLATFORM", "sim"},
       {"TAVIO_CRASH_DSN", "http://0123456789abcdef@127.0.0.1:9/1"},
       {"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(inspector_port)}});
  ASSERT_TRUE(tavio.started());
  auto page = WebInspector::attach(inspector_port, "tavio://localhost/index.html");
  ASSERT_TRUE(page.has_value()) << page.error() << "\n" << tavio.errors();
  // The inspector lists the page once it is loading; its scripts may not have run yet.
  ASSERT_TRUE(tavio::testing::eventually(
      [&] {
        const auto ready =
            (*page)->evaluate("!!(window.tavioPage && document.getElementById('event-log'))");
        return ready && *ready == true;
      },
      std::chrono::seconds(30)))
      << "the page never set up its event list\n" << tavio.errors();

  // The list keeps 200 lines, the oldest numbered "200. ", outside the line and inside the
  // list's padding: the scrolling list clips what reaches past it.
  const auto seen = (*page)->evaluate(R"((() => {
    for (let i = 0; i < 250; i++) window.tavioPage.log('event ' + i);
    const list = document.getElementById('event-log');
    const style = getComputedStyle(list);
    const text = document.createElement('canvas').getContext('2d');
    text.font = style.fontSize + ' ' + style.fontFamily;
    return {lines: list.children.length,
            number: text.measureText(list.children.length + '. ').width,
            room: parseFloat(style.paddingLeft)};
  })())");
  ASSERT_TRUE(seen.has_value()) << seen.error();
  ASSERT_EQ(seen->value("lines", 0), 200) << seen->dump();
  EXPECT_LE(seen->value("number", 0.0), seen->value("room", 0.0) + 0.5) << seen->dump();

  // The page may be gone before the inspector answers: the program's end is the answer.
  (void)(*page)->evaluate("window.__TAVIO__.invoke('plugin:window|close'); true");
  EXPECT_EQ(tavio.wait_exit(), 0) << tavio.errors();
}

}  // namespace
