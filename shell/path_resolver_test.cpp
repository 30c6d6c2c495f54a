// The program's folders in the XDG layout.

#include "shell/path_resolver.h"

#include <gtest/gtest.h>

namespace tavio::shell {
namespace {

TEST(PathResolver, MapsFoldersToTheXdgLayout) {
  // The fields left out stay unset, so the XDG folders fall back to paths under home and temp
  // falls back to /tmp.
  PathResolver::Environment env;
  env.home = "/home/ada";
  env.xdg_runtime_dir = "/run/user/1000";
  env.executable_dir = "/opt/tavio";
  PathResolver paths("com.Tavio.dev", env);
  struct Case {
    BaseDirectory dir;
    const char* expected;
  };
  for (const auto& c : std::vector<Case>{
           {BaseDirectory::home, "/home/ada"},
           {BaseDirectory::data, "/home/ada/.config"},
           {BaseDirectory::config, "/home/ada/.config"},
           {BaseDirectory::local_data, "/home/ada/.local/share"},
           {BaseDirectory::cache, "/home/ada/.cache"},
           {BaseDirectory::app_data, "/home/ada/.config/com.Tavio.dev"},
           {BaseDirectory::app_config, "/home/ada/.config/com.Tavio.dev"},
           {BaseDirectory::app_local_data, "/home/ada/.local/share/com.Tavio.dev"},
           {BaseDirectory::app_cache, "/home/ada/.cache/com.Tavio.dev"},
           {BaseDirectory::app_log, "/home/ada/.local/share/com.Tavio.dev/logs"},
           {BaseDirectory::runtime, "/run/user/1000"},
           {BaseDirectory::temp, "/tmp"},
           {BaseDirectory::resource, "/opt/tavio"},
       }) {
    auto p = paths.resolve(c.dir);
    // Stops here on an error, because the next line dereferences the result.
    ASSERT_TRUE(p) << base_directory_name(c.dir);
    EXPECT_EQ(p->string(), c.expected) << base_directory_name(c.dir);
  }
}

TEST(PathResolver, XdgVariablesWinWhenAbsoluteAndAreIgnoredWhenRelativeOrEmpty) {
  PathResolver::Environment env;
  env.home = "/home/ada";
  env.xdg_data_home = "/data";
  // One relative value and one empty one: both must give way to the folder under home, while the
  // absolute /data above is taken as it is.
  env.xdg_config_home = "relative/config";
  env.xdg_cache_home = "";
  PathResolver paths("id", env);
  EXPECT_EQ(paths.resolve(BaseDirectory::local_data)->string(), "/data");
  EXPECT_EQ(paths.resolve(BaseDirectory::config)->string(), "/home/ada/.config");
  EXPECT_EQ(paths.resolve(BaseDirectory::cache)->string(), "/home/ada/.cache");
  // Goes through the whole chain: the variable names app_local_data, whose base is /data, and the
  // identifier "id" is appended.
  EXPECT_EQ(paths.variable("$APPLOCALDATA")->string(), "/data/id");
  EXPECT_FALSE(paths.variable("$NOPE"));
}

TEST(PathResolver, FoldersThatCannotBeKnownAreErrors) {
  // Nothing is known in this environment. app_data fails through its base, which needs home or
  // XDG_CONFIG_HOME; the identifier is present and not the cause.
  PathResolver paths("id", {});
  EXPECT_FALSE(paths.resolve(BaseDirectory::home));
  EXPECT_FALSE(paths.resolve(BaseDirectory::app_data));
  EXPECT_FALSE(paths.resolve(BaseDirectory::runtime));
}

TEST(PathResolver, NamesRoundTrip) {
  for (auto dir : {BaseDirectory::home, BaseDirectory::app_local_data, BaseDirectory::app_log}) {
    EXPECT_EQ(parse_base_directory(base_directory_name(dir)), dir);
  }
  // Differs from "AppData" in case alone, which is enough for no match.
  EXPECT_EQ(parse_base_directory("appdata"), std::nullopt);
}

}  // namespace
}  // namespace tavio::shell
