// Error texts carry full paths (a cache path names the user and may name a patient); what log
// lines show of them keeps the sentence and the extension only.

#include "app/quorvelle/bulk_download/whole_file_steps.h"

#include <gtest/gtest.h>

namespace tavio::app::quorvelle {
namespace {

TEST(LoggableTest, PathsAreReducedAndTheRestKept) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Encrypted file not in offline-cache: /home/u/Tavio_data/quorvelle/offline-cache/u1/QV-1/"
       "RECORD/Smith_John.mp3",
       "Encrypted file not in offline-cache: <redacted>.mp3"},
      {"Failed to open /data/x/Jane Doe.mp3: denied", "Failed to open <redacted>.mp3: denied"},
      {"cannot write C:\\Users\\a\\b.wav, giving up", "cannot write <redacted>.wav, giving up"},
      {"Transfer interrupted: link lost", "Transfer interrupted: link lost"},
      {"Engine channel closed", "Engine channel closed"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(loggable_text(text), shown) << text;
  EXPECT_EQ(loggable(BulkSyncError(BulkSyncError::Kind::file_not_found, "/a/b/20250314.mp3")),
            "Encrypted file not found: <redacted>.mp3");
}

}  // namespace
}  // namespace tavio::app::quorvelle
