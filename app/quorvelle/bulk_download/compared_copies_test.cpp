#include "app/quorvelle/bulk_download/compared_copies.h"

#include <gtest/gtest.h>

namespace tavio::app::quorvelle {
namespace {

storage::SyncTrackingRecord row_of(std::string user, std::string serial) {
  storage::SyncTrackingRecord row;
  row.user_id = std::move(user);
  row.device_serial = std::move(serial);
  row.device_filename = "20240105/REC0001.mp3";
  row.file_sha256 = "ab12";
  return row;
}

const ListedFile kFile{"20240105", "REC0001.mp3", 4096};

// A live row handed over from the recorder's own serial while the run has another name: its
// verdict must go with the listing that no longer shows the file, or a new recording of that
// name and size would be deleted as the one compared.
TEST(ComparedCopies, AListingWithoutTheFileDropsVerdictsWhateverSerialTheRowIsKeptUnder) {
  struct Case {
    const char* what;
    std::vector<ListedFile> listed;
    bool kept;
  };
  const Case cases[] = {
      {"empty listing", {}, false},
      {"other file", {{"20240105", "REC0002.mp3", 4096}}, false},
      {"same name, other size", {{"20240105", "REC0001.mp3", 4097}}, false},
      {"same name, other folder", {{"20240106", "REC0001.mp3", 4096}}, false},
      {"the file as compared", {kFile}, true},
  };
  for (const auto& c : cases) {
    ComparedCopies copies;
    const auto recorders_row = row_of("user-1", "QV-RECORDER");
    const auto other_users_row = row_of("user-2", "QV-RECORDER");
    copies.remember(recorders_row, kFile, RecorderCopy::same);
    copies.remember(other_users_row, kFile, RecorderCopy::same);
    copies.keep_listed("user-1", c.listed);
    EXPECT_EQ(copies.find(recorders_row, kFile).has_value(), c.kept) << c.what;
    EXPECT_EQ(copies.find(other_users_row, kFile), RecorderCopy::same) << c.what;
  }
}

}  // namespace
}  // namespace tavio::app::quorvelle
