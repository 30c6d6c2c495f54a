/*
 * Runs the folder and mode functions against real folders in a scratch directory, under a umask
 * each test sets itself. Nothing here calls keep_own_files_private(), so the session's modes
 * follow whatever mask is current.
 */
#include "base/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tavio {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with its content.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "tavio-private-XXXXXX").string();
    // mkdtemp() replaces the X's in place, which is why the pattern is a mutable string.
    path_ = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Uses lstat(), so a link would report its own mode. The mask drops the file type and keeps the
// permission, set-id and sticky bits.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets the process's umask for one test and puts the old one back.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(PrivateFiles, AFolderIsSharedWhenOthersMayUseItAndNotATemporaryOne) {
  Scratch dir;
  ScopedUmask umask(022);
  struct Case {
    mode_t mode;
    bool shared;
    mode_t file_mode;
  };
  // Shared folders give 0666 & ~022 = 0644. Execute permission alone (0711) already counts as
  // shared, while the sticky bit makes 01777 unshared despite its open permissions.
  for (const Case& c : {Case{0700, false, 0600}, Case{0755, true, 0644}, Case{0750, true, 0644},
                        Case{0711, true, 0644}, Case{01777, false, 0600}}) {
    const auto folder = dir / ("f" + std::to_string(c.mode));
    fs::create_directory(folder);
    // The mode is set explicitly because the umask would cut the one given at creation.
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    EXPECT_EQ(is_shared_folder(folder), c.shared) << std::oct << c.mode;
    EXPECT_EQ(new_file_mode(folder), c.file_mode) << std::oct << c.mode;
  }
  EXPECT_FALSE(is_shared_folder(dir / "missing"));
  // The session's modes follow its mask.
  EXPECT_EQ(session_file_mode(), 0644u);
  EXPECT_EQ(session_folder_mode(), 0755u);
  // Destroyed before the outer guard, so the mask returns to 022 first and then to the one the
  // test started with.
  ScopedUmask group(002);
  EXPECT_EQ(session_file_mode(), 0664u);
}

TEST(PrivateFiles, MakePrivateFolderCreatesAndClosesButLeavesLinksAlone) {
  Scratch dir;
  ScopedUmask umask(022);
  const auto nested = dir / "a" / "b" / "c";
  // An error code converts to false when there is no error, so EXPECT_FALSE means success.
  EXPECT_FALSE(make_private_folder(nested));
  for (const auto& folder : {dir / "a", dir / "a" / "b", nested})
    EXPECT_EQ(mode_of(folder), 0700u) << folder;

  const auto open = dir / "open";
  fs::create_directory(open);
  ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
  EXPECT_FALSE(make_private_folder(open));
  EXPECT_EQ(mode_of(open), 0700u);

  const auto target = dir / "target";
  fs::create_directory(target);
  ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
  // The link itself already exists and is not a directory, so the call succeeds without changing
  // anything.
  fs::create_directory_symlink(target, dir / "link");
  EXPECT_FALSE(make_private_folder(dir / "link"));
  EXPECT_EQ(mode_of(target), 0755u) << "a link is not followed";
}

}  // namespace
}  // namespace tavio
