/*
 * Checks that the temporary home and directory helpers set up what they promise and leave nothing
 * behind. Each test keeps the root path outside an inner scope, so that it can look for the
 * directory again once the helper has been destroyed.
 */
#include "testing/temp_home.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

namespace tavio::testing {
namespace {

// Copies the value, because later setenv calls may invalidate getenv's pointer, and keeps an unset
// variable distinct from an empty one.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST(TempHome, PointsHomeAndXdgAtAFreshTreeAndRestoresThem) {
  // One variable set beforehand, one unset: both must come back exactly.
  ::setenv("XDG_CONFIG_HOME", "/before/config", 1);
  ::unsetenv("XDG_STATE_HOME");
  // HOME may be set or unset where the tests run, so its state is recorded instead of assumed.
  const auto home_before = env("HOME");

  std::filesystem::path root;
  {
    TempHome temp;
    root = temp.root();
    const std::pair<const char*, std::filesystem::path> expected[] = {
        {"HOME", temp.home()},
        {"XDG_DATA_HOME", temp.home() / ".local/share"},
        {"XDG_CONFIG_HOME", temp.home() / ".config"},
        {"XDG_CACHE_HOME", temp.home() / ".cache"},
        {"XDG_STATE_HOME", temp.home() / ".local/state"},
        {"XDG_RUNTIME_DIR", temp.root() / "runtime"},
    };
    for (const auto& [name, dir] : expected) {
      EXPECT_EQ(env(name), dir.string()) << name;
      EXPECT_TRUE(std::filesystem::is_directory(dir)) << name;
      EXPECT_TRUE(dir.string().starts_with(root.string())) << name;
    }
    struct stat st {};
    ASSERT_EQ(::stat(temp.runtime_dir().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds, leaving the permissions to
    // compare.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_EQ(env("XDG_CONFIG_HOME"), "/before/config");
  EXPECT_FALSE(env("XDG_STATE_HOME").has_value());
  EXPECT_EQ(env("HOME"), home_before);
  EXPECT_FALSE(std::filesystem::exists(root));
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST(TempDir, WritesFilesAndRemovesEverythingAfterwards) {
  std::filesystem::path root;
  {
    TempDir dir("tavio-unit");
    root = dir.path();
    EXPECT_TRUE(root.filename().string().starts_with("tavio-unit-"));
    // The explicit length of 3 keeps the embedded NUL; built from the literal alone, the string
    // would stop after the x.
    auto file = dir.write_file("a/b/c.txt", std::string("x\0y", 3));
    EXPECT_EQ(file, root / "a/b/c.txt");
    EXPECT_EQ(read_file(file), std::string("x\0y", 3));
    // The same prefix is used while the first directory still exists, so the names must differ in
    // their random part.
    TempDir other("tavio-unit");
    EXPECT_NE(other.path(), root);
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

}  // namespace
}  // namespace tavio::testing
