/*
 * Checks the overload that takes the data folder as an argument, so the results do not depend on
 * the local data folder of the machine running it.
 */
#include "app/session/session_audio_dir.h"

#include <gtest/gtest.h>

namespace tavio::app {
namespace {

TEST(SessionAudioDirTest, TheSessionFolderLiesUnderTheDataFolderOrTheTemporaryOne) {
  EXPECT_EQ(session_audio_dir(std::filesystem::path("/home/u/.local/share"), "s-1"),
            std::filesystem::path("/home/u/.local/share/Tavio_data/audio/s-1"));
  EXPECT_EQ(session_audio_dir(std::nullopt, "s-1"),
            std::filesystem::temp_directory_path() / "Tavio_data" / "audio" / "s-1");
  // Computing a path must not create it.
  EXPECT_FALSE(std::filesystem::exists(session_audio_dir(std::nullopt, "never-made-9f1c")));
}

}  // namespace
}  // namespace tavio::app
