// Scopes that admit paths only after canonicalising them.

#include "shell/path_scope.h"

#include <gtest/gtest.h>

#include "shell/testing_support/temp_dir.h"

namespace tavio::shell {
namespace {

namespace fs = std::filesystem;

TEST(Glob, NamesAndPaths) {
  struct NameCase {
    const char* pattern;
    const char* name;
    bool match;
  };
  // "*" also matches an empty name, "?" needs exactly one character, and letter case counts.
  for (const auto& c : std::vector<NameCase>{{"*", "a", true},
                                             {"*", "", true},
                                             {"*.wav", "mic.wav", true},
                                             {"*.wav", "mic.wav.bak", false},
                                             {"mic?.wav", "mic1.wav", true},
                                             {"mic?.wav", "mic.wav", false},
                                             {"a*b*c", "aXXbYYc", true},
                                             {"a*b*c", "aXXbYY", false},
                                             {"Tavio_data", "tavio_data", false}}) {
    EXPECT_EQ(glob_match_name(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  }
  using V = std::vector<std::string>;
  EXPECT_TRUE(glob_match_path(V{"h", "Tavio_data", "**"}, V{"h", "Tavio_data", "a", "b.wav"}));
  EXPECT_TRUE(glob_match_path(V{"h", "Tavio_data", "**"}, V{"h", "Tavio_data"}));
  // Components are compared as wholes, so a folder that merely begins with the same letters is
  // outside.
  EXPECT_FALSE(glob_match_path(V{"h", "Tavio_data", "**"}, V{"h", "Tavio_data2", "x"}));
  // A single "*" covers one component; the path has two left, "a" and "b".
  EXPECT_FALSE(glob_match_path(V{"h", "Tavio_data", "*"}, V{"h", "Tavio_data", "a", "b"}));
  EXPECT_TRUE(glob_match_path(V{"h", "**", "*.wav"}, V{"h", "x", "y", "z.wav"}));
}

class ScopeTest : public ::testing::Test {
 protected:
  // Builds a tree with an allowed folder, a denied sub-folder in it, a secret beside it, and two
  // links that start inside and point outside.
  void SetUp() override {
    inside = dir.write("data/Tavio_data/rec/mic.wav", "RIFF");
    secret = dir.write("secret.txt", "secret");
    dir.write("data/Tavio_data/private/key", "k");
    fs::create_symlink(secret, dir.path() / "data/Tavio_data/link-out");
    // The target is not created, so the link itself exists but cannot be resolved.
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "data/Tavio_data/dangling");
    // An empty environment is enough, since the patterns below are absolute and use no variables.
    PathResolver paths("com.Tavio.test", {});
    scope = PathScope::compile({(dir.path() / "data/Tavio_data/**").string()},
                               {(dir.path() / "data/Tavio_data/private/**").string()}, paths);
  }
  test::TempDir dir;
  fs::path inside, secret;
  PathScope scope;
};

TEST_F(ScopeTest, AdmitsOnlyWhatResolvesInsideAndNotDenied) {
  auto base = dir.path() / "data/Tavio_data";
  struct Case {
    fs::path path;
    bool must_exist;
    bool admitted;
    const char* what;
  };
  // In "rec/../../../secret.txt" the first ".." returns to Tavio_data, the second to data and the
  // third to the temporary folder, where the secret lies. The dangling link is checked with
  // must_exist false, because creating a file through it would write to the link's target.
  for (const auto& c : std::vector<Case>{
           {inside, true, true, "a file inside"},
           {base / "rec/../rec/mic.wav", true, true, "dots that stay inside"},
           {base / "rec/../../../secret.txt", true, false, "dots that climb out"},
           {base / "link-out", true, false, "a symlink pointing out"},
           {base / "private/key", true, false, "denied sub-folder"},
           {dir.path() / "secret.txt", true, false, "outside"},
           {base / "rec/new.wav", false, true, "a new file inside"},
           {base / "dangling", false, false, "a dangling symlink as a new file"},
           {base / "rec/missing/new.wav", false, false, "a new file under a missing folder"},
           {"relative/path", true, false, "relative"},
       }) {
    auto checked = scope.check(c.path, c.must_exist);
    EXPECT_EQ(checked.has_value(), c.admitted) << c.what;
  }
}

// Both files are missing, yet the error differs: io inside the scope, refused outside, so the
// answer does not reveal what exists elsewhere.
TEST_F(ScopeTest, MissingFilesAreNotFoundInsideAndForbiddenOutside) {
  auto inside_missing = scope.check(dir.path() / "data/Tavio_data/rec/none.wav", true);
  ASSERT_FALSE(inside_missing);
  EXPECT_EQ(inside_missing.error().kind, ErrorKind::io);
  auto outside_missing = scope.check(dir.path() / "none.txt", true);
  ASSERT_FALSE(outside_missing);
  EXPECT_EQ(outside_missing.error().kind, ErrorKind::refused);
}

TEST_F(ScopeTest, NewFolderTreesMayNotClimbOut) {
  EXPECT_TRUE(scope.check_new_tree(dir.path() / "data/Tavio_data/a/b/c"));
  // The folder "a" does not exist, so the dots after it are resolved by text: back to Tavio_data,
  // then data, then the temporary folder, giving "escape" beside data.
  EXPECT_FALSE(scope.check_new_tree(dir.path() / "data/Tavio_data/a/../../../escape"));
}

TEST(Scope, AnEmptyScopeAdmitsNothing) {
  test::TempDir dir;
  // The file really exists, so the refusals below come from the empty scope and not from a missing
  // path.
  auto file = dir.write("f", "x");
  EXPECT_FALSE(PathScope().check(file, true));
  EXPECT_FALSE(PathScope::compile({}, {}, PathResolver("id", {})).check(file, true));
}

TEST(Scope, PatternsUsePathVariablesAndSymlinkedBases) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "real-data");
  fs::create_symlink(dir.path() / "real-data", dir.path() / "data-link");
  auto file = dir.write("real-data/Tavio_data/x.wav", "x");
  PathResolver::Environment env;
  env.home = dir.path().string();
  // The variable leads through the link, so the compiled pattern has to end up under real-data to
  // match resolved paths.
  env.xdg_data_home = (dir.path() / "data-link").string();
  PathResolver paths("com.Tavio.test", env);
  // The unknown variable drops its own pattern and leaves the first one working.
  auto scope = PathScope::compile({"$LOCALDATA/Tavio_data/**", "$NOSUCH/**"}, {}, paths);
  EXPECT_TRUE(scope.check(dir.path() / "data-link/Tavio_data/x.wav", true));
  // The same file by its real path: both spellings resolve to one canonical path.
  EXPECT_TRUE(scope.check(file, true));
  // Under the linked folder but not under Tavio_data, so the pattern does not cover it.
  EXPECT_FALSE(scope.check(dir.path() / "real-data/other.wav", true));
}

}  // namespace
}  // namespace tavio::shell
