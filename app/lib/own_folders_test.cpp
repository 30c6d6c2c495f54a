#include "app/lib/own_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/temp_dir.h"

namespace tavio::app {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Folders an earlier version left open under a loose umask are closed at start-up; the
// folders around them, a link in their place and folders not yet made are left alone.
TEST(OwnFolders, ExistingOnesAreClosedAndNothingElseIsTouched) {
  testing::TempDir dir;
  shell::PathResolver::Environment env;
  env.home = dir.path().string();
  env.xdg_data_home = (dir / "data").string();
  env.xdg_config_home = (dir / "config").string();
  env.xdg_cache_home = (dir / "cache").string();
  const shell::PathResolver paths("com.Tavio.test", env);

  const auto data = dir / "data";
  for (const auto& folder : {data / "com.Tavio.test" / "logs", data / "Tavio_data" / "audio",
                             dir / "config" / "tavio", dir / "target"}) {
    fs::create_directories(folder);
  }
  for (const auto& folder :
       {data, data / "com.Tavio.test", data / "com.Tavio.test" / "logs", data / "Tavio_data",
        dir / "config", dir / "config" / "tavio", dir / "target"}) {
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  }
  fs::create_directories(dir / "cache");
  fs::create_directory_symlink(dir / "target", dir / "cache" / "com.Tavio.test");

  close_own_folders(paths);

  for (const auto& closed :
       {data / "com.Tavio.test", data / "Tavio_data", dir / "config" / "tavio"})
    EXPECT_EQ(mode_of(closed), 0700u) << closed;
  for (const auto& open : {data, dir / "config", data / "com.Tavio.test" / "logs", dir / "target"})
    EXPECT_EQ(mode_of(open), 0755u) << open;
  EXPECT_FALSE(fs::exists(dir / "config" / "com.Tavio.test")) << "nothing is created";
}

}  // namespace
}  // namespace tavio::app
