// How the stop reads the recorder's name of a live recording: a chunked recording session, or a
// legacy file and the date folder it is deleted from.

#include "app/session/device_recording_cleanup.h"

#include <gtest/gtest.h>

namespace tavio::app {
namespace {

TEST(DeviceRecordingCleanup, ReadsChunkedSessionsAndLegacyDateFolders) {
  struct Case {
    std::string name;
    std::optional<ChunkedRecordingName> chunked;
    std::string folder;
  };
  const Case cases[] = {
      {"sess_20250314_101500.mp3", ChunkedRecordingName{"2025-03-14", "20250314_101500"},
       "sess-_2-02"},
      {"sess_20250314_101500", ChunkedRecordingName{"2025-03-14", "20250314_101500"}, "sess-_2-02"},
      // The id is two digits short: a legacy file, split by its first eight bytes.
      {"sess_20250314_1015.mp3", std::nullopt, "sess-_2-02"},
      {"sess_.mp3", std::nullopt, "sess_.mp3"},
      {"encrypted_20250314_101500.mp3", std::nullopt, "2025-03-14"},
      {"decrypted_20250314_101500.mp3", std::nullopt, "2025-03-14"},
      {"20250314_101500.mp3", std::nullopt, "2025-03-14"},
      {"20250314_101500.MP3", std::nullopt, "2025-03-14"},
      {"abc.mp3", std::nullopt, "abc.mp3"},
      {"REC0001.mp3", std::nullopt, "REC0001.mp3"},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_chunked_recording_name(c.name), c.chunked) << c.name;
    EXPECT_EQ(recording_date_folder(c.name), c.folder) << c.name;
  }
}

}  // namespace
}  // namespace tavio::app
