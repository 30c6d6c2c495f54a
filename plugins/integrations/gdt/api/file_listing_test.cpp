/*
 * Runs list_gdt_files on a temporary folder, through the real file system and, for errors forced
 * on a chosen path, through a fault-injecting one. The fixture fills the folder with names that
 * qualify and names that nearly do; its tests list the folder and compare the bare file names.
 * Directory order is up to the file system, so expected lists of several names are first put into
 * the order that a separate directory read returns.
 */
#include "plugins/integrations/gdt/api/file_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "plugins/integrations/gdt/io/fault_injecting_file_system.h"
#include "plugins/integrations/gdt/test_support/temp_folder.h"

namespace tavio::gdt {
namespace {

using testing::TempFolder;

std::vector<std::string> names_of(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}

// The names of `wanted` in the order the directory itself lists them.
std::vector<std::string> in_directory_order(const std::filesystem::path& folder,
                                            const std::vector<std::string>& wanted) {
  std::vector<std::string> out;
  // A second, independent read of the folder: the comparison holds only while nothing is added or
  // removed between the two reads.
  const auto names = real_file_system()->read_directory(folder);
  for (const auto& name : names.value()) {
    if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) out.push_back(name);
  }
  return out;
}

class FileListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.write("a.gdt", "x");
    folder_.write("b.GDT", "x");
    folder_.write("c.Gdt", "x");
    folder_.write("c.txt", "x");
    folder_.write(".a.gdt.lock", "read:1");
    folder_.write("x.gdtx", "x");
    // The only dot is the first character, so this counts as a name without an extension and is
    // not listed.
    folder_.write(".gdt", "x");
    // Exchange files named by receiver, sender and a running number.
    folder_.write("BARCQPCN.001", "x");
    // Digits alone do not qualify: two or four of them are the wrong length, and 0a1 has the right
    // length but a letter in it.
    folder_.write("BARCQPCN.01", "x");
    folder_.write("BARCQPCN.0001", "x");
    folder_.write("BARCQPCN.0a1", "x");
    folder_.write(".BARCQPCN.001.lock", "read:1");
    // From here on the names qualify but the entries are not regular files: a directory, two links
    // and a named pipe. Metadata is taken without following links, so e.gdt is dropped although
    // its target is listed.
    std::filesystem::create_directory(folder_.path() / "d.gdt");
    std::filesystem::create_symlink(folder_.path() / "a.gdt", folder_.path() / "e.gdt");
    std::filesystem::create_symlink("/etc/passwd", folder_.path() / "f.gdt");
    ASSERT_EQ(::mkfifo((folder_.path() / "g.gdt").c_str(), 0600), 0);
  }
  TempFolder folder_;
};

TEST_F(FileListingTest, ListsRegularGdtFilesInDirectoryOrder) {
  auto files = list_gdt_files(*real_file_system(), folder_.path(), std::nullopt);
  ASSERT_TRUE(files.has_value()) << files.error();
  EXPECT_EQ(names_of(*files),
            in_directory_order(folder_.path(), {"a.gdt", "b.GDT", "c.Gdt", "BARCQPCN.001"}));
  for (const auto& f : *files) EXPECT_EQ(f.parent_path(), folder_.path());
}

TEST_F(FileListingTest, ConfiguredNameMatchesIgnoringCaseAndSurroundingSpace) {
  folder_.write("Patient.gdt", "x");
  folder_.write("patient.gdt.bak", "x");
  struct Case {
    std::optional<std::string_view> name;
    std::vector<std::string> listed;
  };
  // Blank and empty names fall back to the extension rule, because trimming leaves nothing to
  // match. d.gdt matches by name but is a directory, and the type check comes first.
  // patient.gdt.bak shows that the whole name has to match, not just its beginning.
  for (const Case& c :
       {Case{"  PATIENT.gdt ", {"Patient.gdt"}}, Case{"patient.GDT", {"Patient.gdt"}},
        Case{"other.gdt", {}},
        // A configured name is read whatever its extension.
        Case{"barcqpcn.001", {"BARCQPCN.001"}}, Case{"BARCQPCN.0a1", {"BARCQPCN.0a1"}},
        Case{"c.txt", {"c.txt"}}, Case{"d.gdt", {}},
        Case{"   ", in_directory_order(folder_.path(),
                                       {"a.gdt", "b.GDT", "c.Gdt", "BARCQPCN.001", "Patient.gdt"})},
        Case{"", in_directory_order(folder_.path(),
                                    {"a.gdt", "b.GDT", "c.Gdt", "BARCQPCN.001", "Patient.gdt"})}}) {
    auto files = list_gdt_files(*real_file_system(), folder_.path(), c.name);
    ASSERT_TRUE(files.has_value());
    EXPECT_EQ(names_of(*files), c.listed) << "name: '" << *c.name << "'";
  }
}

// An entry whose metadata cannot be read costs only that entry: the others are still listed and
// the call succeeds.
TEST_F(FileListingTest, UnreadableEntryIsSkipped) {
  testing::FaultInjectingFileSystem fs;
  fs.fail(testing::FaultInjectingFileSystem::Op::symlink_metadata, folder_.path() / "b.GDT",
          IoError::from_errno(EACCES));
  auto files = list_gdt_files(fs, folder_.path(), std::nullopt);
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(names_of(*files),
            in_directory_order(folder_.path(), {"a.gdt", "c.Gdt", "BARCQPCN.001"}));
}

TEST(FileListing, MissingOrUnreadableFolderGivesTheSystemText) {
  TempFolder folder;
  auto missing = list_gdt_files(*real_file_system(), folder.path() / "nope", std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Cannot read directory: No such file or directory");

  testing::FaultInjectingFileSystem fs;
  fs.fail(testing::FaultInjectingFileSystem::Op::read_directory, folder.path(),
          IoError::from_errno(EACCES));
  auto denied = list_gdt_files(fs, folder.path(), std::nullopt);
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error(), "Cannot read directory: Permission denied");
}

}  // namespace
}  // namespace tavio::gdt
