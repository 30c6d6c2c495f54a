#include "plugins/quorvelle/usb/record_folder_probe.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace tavio::quorvelle {
namespace {

namespace fs = std::filesystem;
using ProbeOutcome = RecordFolderProbe::Outcome;

TEST(RecordFolderProbe, ClassifiesVolumesOnDisk) {
  testing::TempDir dir;
  const auto with_folder = dir.path() / "vol1";
  fs::create_directories(with_folder / "RECORD");
  const auto with_file = dir.path() / "vol2";
  fs::create_directories(with_file);
  std::ofstream(with_file / "RECORD") << "not a folder";
  const auto empty = dir.path() / "vol3";
  fs::create_directories(empty);
  const auto lower_case = dir.path() / "vol4";
  fs::create_directories(lower_case / "record");
  const auto root_is_file = dir.path() / "plain-file";
  std::ofstream(root_is_file) << "x";

  EXPECT_EQ(probe_record_folder(with_folder).outcome, ProbeOutcome::Directory);
  EXPECT_EQ(probe_record_folder(with_file).outcome, ProbeOutcome::NotDirectory);
  EXPECT_EQ(probe_record_folder(empty).outcome, ProbeOutcome::NotFound);
  // The probe always asks for "RECORD"; this file system tells the cases apart.
  EXPECT_EQ(probe_record_folder(lower_case).outcome, ProbeOutcome::NotFound);
  EXPECT_EQ(probe_record_folder(dir.path() / "gone").outcome, ProbeOutcome::NotFound);
  EXPECT_EQ(probe_record_folder(root_is_file).outcome, ProbeOutcome::NotFound);
  EXPECT_TRUE(fs::is_regular_file(with_file / "RECORD"));  // nothing changed on the disk
}

TEST(RecordFolderProbe, ClassifiesQueryFailures) {
  struct Case {
    std::errc error;
    ProbeOutcome outcome;
  };
  const Case cases[] = {
      {std::errc::permission_denied, ProbeOutcome::AccessDenied},
      {std::errc::operation_not_permitted, ProbeOutcome::AccessDenied},
      {std::errc::no_such_file_or_directory, ProbeOutcome::NotFound},
      {std::errc::no_such_device, ProbeOutcome::NotFound},
      {std::errc::io_error, ProbeOutcome::Failed},
      {std::errc::too_many_symbolic_link_levels, ProbeOutcome::Failed},
  };
  for (const auto& c : cases) {
    fs::path asked;
    auto probe = probe_record_folder("/media/rec", [&](const fs::path& p, std::error_code& ec) {
      asked = p;
      ec = std::make_error_code(c.error);
      return fs::file_status(fs::file_type::none);
    });
    EXPECT_EQ(asked, fs::path("/media/rec/RECORD"));
    EXPECT_EQ(probe.outcome, c.outcome) << std::make_error_code(c.error).message();
    EXPECT_EQ(probe.error, std::make_error_code(c.error));
  }
}

}  // namespace
}  // namespace tavio::quorvelle
