// The built-in "app", "path" and "resources" groups, and groups this shell does not offer.

#include "shell/builtin_commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "shell/app.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/headless_run.h"
#include "shell/testing_support/temp_dir.h"
#include "shell/testing_support/test_app.h"

namespace tavio::shell {
namespace {

using nlohmann::json;
using test::answer;
using test::payload;

// Runs each command the way a page would: invoked from the page of window "main" in a headless
// application and checked by its reply.
class BuiltinTest : public ::testing::Test {
 protected:
  // The variables are set before the application is built and point its folders into the temporary
  // home. XDG_DATA_HOME is set and XDG_CONFIG_HOME is not, so the folder tests cover both a
  // configured location and the ".config" default under HOME.
  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    // Commands this shell does not support are granted as well; that way the reply under test
    // comes from the command group and not from the access table.
    std::vector<GrantListAccess::Grant> grants;
    for (std::string key :
         {"plugin:app|name", "plugin:app|version", "plugin:app|identifier",
          "plugin:app|set_app_theme", "plugin:path|resolve_directory", "plugin:path|join",
          "plugin:path|basename", "plugin:path|extname", "plugin:path|dirname",
          "plugin:path|is_absolute", "plugin:path|normalize", "plugin:menu|new", "plugin:tray|new",
          "plugin:resources|close"}) {
      grants.push_back({key, "main"});
    }
    auto owned = std::make_unique<HeadlessBackend>();
    // Kept because ownership moves into the application below, while HeadlessRun needs the backend
    // as well.
    auto* backend = owned.get();
    auto app = Builder().build(test::context({test::window("main")}, grants), std::move(owned));
    // A fatal failure in SetUp keeps the test body from running, so no test reaches an empty
    // `run`.
    ASSERT_TRUE(app);
    run = std::make_unique<HeadlessRun>(std::move(*app), *backend);
  }
  IpcReply call(const std::string& cmd, json args = json::object()) {
    return answer(run->page("main")->invoke(cmd, std::move(args)));
  }
  // Declared before `run`, so it is destroyed after it: the application is gone before its home
  // folder object.
  test::TempDir home;
  std::unique_ptr<HeadlessRun> run;
};

TEST_F(BuiltinTest, AppGroupTellsTheApplicationsIdentity) {
  EXPECT_EQ(payload(call("plugin:app|name")), json("Tavio"));
  EXPECT_EQ(payload(call("plugin:app|version")), json("2.2.0"));
  EXPECT_EQ(payload(call("plugin:app|identifier")), json("com.Tavio.test"));
  // The group exists but the command does not, and the answer names the full key.
  EXPECT_EQ(payload(call("plugin:app|set_app_theme")),
            json("plugin:app|set_app_theme is not supported by this shell"));
}

TEST_F(BuiltinTest, PathGroupResolvesFoldersAndTakesPathsApart) {
  struct Case {
    const char* cmd;
    json args;
    json expected;
  };
  std::string home_dir = home.path().string();
  // "join" shows the order of work: the parts first become "/a/b/../c/d.txt", which is then
  // normalized to "/a/c/d.txt". The two folder cases differ in their root, as "AppLocalData"
  // follows XDG_DATA_HOME and "AppData" falls under ".config".
  for (const auto& c : std::vector<Case>{
           {"resolve_directory",
            {{"directory", "AppLocalData"}},
            home_dir + "/data/com.Tavio.test"},
           {"resolve_directory",
            {{"directory", "AppData"}, {"path", "Tavio_data/x"}},
            home_dir + "/.config/com.Tavio.test/Tavio_data/x"},
           {"join", {{"paths", {"/a/b", "../c", "d.txt"}}}, "/a/c/d.txt"},
           {"basename", {{"path", "/a/b/rec.wav"}}, "rec.wav"},
           {"basename", {{"path", "/a/b/rec.wav"}, {"ext", ".wav"}}, "rec"},
           {"extname", {{"path", "/a/b/rec.wav"}}, "wav"},
           {"extname", {{"path", "/a/b/README"}}, ""},
           {"dirname", {{"path", "/a/b/rec.wav"}}, "/a/b"},
           {"is_absolute", {{"path", "/a"}}, true},
           {"is_absolute", {{"path", "a"}}, false},
           {"normalize", {{"path", "/a/./b/../c"}}, "/a/c"},
       }) {
    auto reply = call(std::string("plugin:path|") + c.cmd, c.args);
    EXPECT_TRUE(reply.ok) << c.cmd << " " << c.args;
    EXPECT_EQ(payload(reply), c.expected) << c.cmd << " " << c.args;
  }
  // Each input is stopped by a different check: an unknown folder name, a path that climbs out and
  // an absolute path.
  for (json bad :
       {json({{"directory", "Nowhere"}}), json({{"directory", "AppData"}, {"path", "../../etc"}}),
        json({{"directory", "AppData"}, {"path", "/etc"}})}) {
    EXPECT_FALSE(call("plugin:path|resolve_directory", bad).ok) << bad;
  }
}

TEST_F(BuiltinTest, GroupsThisShellDoesNotOfferSaySo) {
  EXPECT_EQ(payload(call("plugin:menu|new")),
            json("plugin:menu|new is not supported by this shell"));
  EXPECT_EQ(payload(call("plugin:tray|new")),
            json("plugin:tray|new is not supported by this shell"));
  // "resources" is a supported group, so the error is about the id: nothing was registered under
  // 99.
  EXPECT_EQ(payload(call("plugin:resources|close", {{"rid", 99}})),
            json("no resource with that id"));
}

}  // namespace
}  // namespace tavio::shell
