// Recording start times from device file names, and playing times of MP3 files: frames built
// here byte by byte, and files made by the real ffmpeg.

#include "app/quorvelle/filename.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "app/quorvelle/mp3_frames.h"
#include "base/redacted_file_name.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tavio::app::quorvelle {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTimestampWarning =
    "[quorvelle] Cannot parse recording timestamp from filename '";

TEST(RecordingTimestamp, NamesAndWhatTheyGive) {
  struct Case {
    std::string name;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"20250314093005", "2025-03-14T09:30:05"},
      {"20250314093005.mp3", "2025-03-14T09:30:05"},
      {"encrypted_20250314093005.mp3", "2025-03-14T09:30:05"},
      {"decrypted_20250314093005", "2025-03-14T09:30:05"},
      {"99999999999999", "9999-99-99T99:99:99"},
      {"20251399256199", "2025-13-99T25:61:99"},
      {"encrypted_20250314093005.mp3.enc", std::nullopt},
      {"20250314093005.MP3", std::nullopt},
      {"Encrypted_20250314093005.mp3", std::nullopt},
      {"2025031409300", std::nullopt},
      {"202503140930051", std::nullopt},
      {"2025-03-14_09-30-05", std::nullopt},
      {"2025031409300\xd9\xa5", std::nullopt},  // an Arabic-Indic digit is no ASCII digit
      {"encrypted_", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    tavio::testing::LogCapture logs;
    EXPECT_EQ(parse_recording_timestamp(c.name), c.expected) << c.name;
    auto lines = logs.messages();
    if (c.expected) {
      EXPECT_TRUE(lines.empty()) << c.name;
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.name;
      EXPECT_EQ(lines[0], kTimestampWarning + redacted_file_name(c.name) +
                              "' — expected format [encrypted_|decrypted_]YYYYMMDDHHmmss[.mp3]. "
                              "start_time/end_time will be omitted.");
      EXPECT_EQ(logs.records()[0].level, log::Level::warn);
    }
  }
}

// A frame of `length` bytes: its four header bytes, then silence.
std::string frame(const char (&header)[5], std::size_t length) {
  std::string f(length, '\0');
  f.replace(0, 4, header, 4);
  return f;
}

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, no padding: 417 bytes, 1152 samples.
std::string frame_128k() { return frame("\xFF\xFB\x90\x00", 417); }

// MPEG-2 Layer III, 64 kbit/s, 22.05 kHz, padded: 72 * 64000 / 22050 + 1 = 209 bytes, 576
// samples.
std::string frame_mpeg2_padded() { return frame("\xFF\xF3\x82\x00", 209); }

std::string id3_tag(std::size_t body) {
  std::string tag = "ID3";
  tag += '\x04';
  tag += '\x00';
  tag += '\x00';
  tag += static_cast<char>((body >> 21) & 0x7F);
  tag += static_cast<char>((body >> 14) & 0x7F);
  tag += static_cast<char>((body >> 7) & 0x7F);
  tag += static_cast<char>(body & 0x7F);
  return tag + std::string(body, '\0');
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(RecordingDuration, SumsTheFramesAfterAnId3TagWithMixedFrameKinds) {
  tavio::testing::TempDir dir;
  auto path =
      dir.write_file("a.mp3", id3_tag(300) + repeat(frame_128k(), 10) +
                                  repeat(frame_mpeg2_padded(), 4) + "TAG" + std::string(125, ' '));
  tavio::testing::LogCapture logs;
  auto seconds = recording_duration_secs(path);
  ASSERT_TRUE(seconds);
  EXPECT_NEAR(*seconds, 10 * 1152.0 / 44100 + 4 * 576.0 / 22050, 1e-9);
  EXPECT_TRUE(logs.messages().empty());
}

TEST(RecordingDuration, StrayBytesAfterTheLastFrameGiveThePartialDurationAndAnInfoLine) {
  tavio::testing::TempDir dir;
  for (int stray : {1, 3, 4, 15}) {
    auto path = dir.write_file(
        "a.mp3", repeat(frame_128k(), 5) + std::string(static_cast<std::size_t>(stray), '\x07'));
    tavio::testing::LogCapture logs;
    auto seconds = recording_duration_secs(path);
    ASSERT_TRUE(seconds) << stray;
    EXPECT_NEAR(*seconds, 5 * 1152.0 / 44100, 1e-9);
    auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::info);
    EXPECT_TRUE(records[0].message.starts_with("[quorvelle] MP3 duration scan failed for " +
                                               redacted_file_name(path.string()) +
                                               " at offset 2085 ("))
        << records[0].message;
    EXPECT_TRUE(records[0].message.ends_with(
        ") — using partial duration 0.131s (likely garbage bytes at EOF from PKCS7 padding issue)"))
        << records[0].message;
  }
}

// Junk between frames (a tag written in the middle, a stray byte) is skipped up to the next
// two frames: it must not cut the duration, which becomes the session's end time.
TEST(RecordingDuration, JunkBetweenFramesIsSkippedAndCountedOnce) {
  tavio::testing::TempDir dir;
  std::string tag = "ID3";
  tag += std::string(583, '\x11');
  // A lone frame-like header inside the junk does not end the skipping.
  tag.replace(100, 4, std::string("\xFF\xFB\x90\x00", 4));
  struct Case {
    const char* name;
    std::string content;
    double seconds;
    std::uint64_t skipped;
    std::uint64_t first;
  };
  const Case cases[] = {
      {"tag", repeat(frame_128k(), 2) + tag + repeat(frame_128k(), 8), 10 * 1152.0 / 44100, 586,
       834},
      {"zero byte",
       repeat(frame_128k(), 3) + std::string(1, '\0') + repeat(frame_mpeg2_padded(), 5),
       3 * 1152.0 / 44100 + 5 * 576.0 / 22050, 1, 1251},
      {"two places", frame_128k() + "xy" + repeat(frame_128k(), 2) + "z" + repeat(frame_128k(), 2),
       5 * 1152.0 / 44100, 3, 417},
  };
  for (const auto& c : cases) {
    auto path = dir.write_file("junk.mp3", c.content);
    tavio::testing::LogCapture logs;
    auto seconds = recording_duration_secs(path);
    ASSERT_TRUE(seconds) << c.name;
    EXPECT_NEAR(*seconds, c.seconds, 1e-9) << c.name;
    EXPECT_EQ(logs.messages(),
              std::vector<std::string>{fmt::format(
                  "[quorvelle] MP3 duration scan skipped {} bytes that are no audio frame, the "
                  "first at offset {}",
                  c.skipped, c.first)})
        << c.name;
  }
}

// A file of many read windows (64 KiB each): frames and junk that straddle a window's edge
// count as anywhere else.
TEST(RecordingDuration, FramesAndJunkAcrossReadWindowsCountAsAnywhere) {
  tavio::testing::TempDir dir;
  constexpr int kBefore = 157;  // 157 * 417 = 65469: the junk crosses offset 65536
  const std::string junk(100, '\x11');
  auto path =
      dir.write_file("long.mp3", repeat(frame_128k(), kBefore) + junk + repeat(frame_128k(), 1000));
  tavio::testing::LogCapture logs;
  const auto scanned = scan_mp3_duration(path);
  ASSERT_TRUE(scanned) << scanned.error().text();
  EXPECT_NEAR(*scanned, (kBefore + 1000) * 1152.0 / 44100, 1e-9);
  EXPECT_EQ(logs.messages(),
            std::vector<std::string>{fmt::format(
                "[quorvelle] MP3 duration scan skipped 100 bytes that are no audio frame, the "
                "first at offset {}",
                kBefore * 417)});
}

TEST(RecordingDuration, NothingDecodableGivesNoneAndTheWarning) {
  tavio::testing::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty.mp3", ""},
      {"noise.mp3", std::string(1000, '\x55')},
      {"cut.mp3", frame_128k().substr(0, 200)},
      {"tag-only.mp3", id3_tag(50)},
  };
  for (const auto& [name, content] : cases) {
    auto path = dir.write_file(name, content);
    tavio::testing::LogCapture logs;
    EXPECT_EQ(recording_duration_secs(path), std::nullopt) << name;
    auto records = logs.records();
    ASSERT_EQ(records.size(), 1u) << name;
    EXPECT_EQ(records[0].level, log::Level::warn);
    EXPECT_TRUE(records[0].message.starts_with("[quorvelle] MP3 duration scan failed for " +
                                               redacted_file_name(path.string())));
    EXPECT_TRUE(records[0].message.ends_with(
        ") — no partial duration available, cannot determine end_time. This will cause the "
        "hardware-audio-transcription API to omit end_time, which may lead to transcript "
        "duplication."))
        << records[0].message;
  }
  tavio::testing::LogCapture logs;
  EXPECT_EQ(recording_duration_secs(dir.path() / "missing.mp3"), std::nullopt);
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_NE(logs.messages()[0].find("at offset 0 ("), std::string::npos);
}

// Files as an encoder writes them: constant and variable bit rate, with and without the
// encoder's information frame, plus the block-padding remnant decryption can leave.
TEST(RecordingDuration, FilesMadeByFfmpegMeasureTheirLength) {
  tavio::testing::TempDir dir;
  struct Case {
    const char* name;
    const char* options;
  };
  for (const auto& c : {Case{"cbr", "-b:a 128k"}, Case{"vbr", "-q:a 4"},
                        Case{"mono22k", "-ac 1 -ar 22050 -b:a 48k"}}) {
    auto path = dir.path() / (std::string(c.name) + ".mp3");
    std::string command =
        "ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=3 " +
        std::string(c.options) + " -c:a libmp3lame '" + path.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto seconds = scan_mp3_duration(path);
    ASSERT_TRUE(seconds) << c.name << ": " << seconds.error().text();
    // The encoder adds its delay and an information frame: a few frames at most.
    EXPECT_NEAR(*seconds, 3.0, 0.15) << c.name;

    // One byte inserted in the middle of the audio costs at most the frame it lands in.
    std::string bytes = tavio::testing::read_file(path);
    std::string inserted = bytes;
    inserted.insert(bytes.size() / 2, 1, '\0');
    auto damaged = dir.write_file(std::string(c.name) + "-inserted.mp3", inserted);
    auto resumed = recording_duration_secs(damaged);
    ASSERT_TRUE(resumed) << c.name;
    EXPECT_NEAR(*resumed, *seconds, 0.03) << c.name;

    std::ofstream(path, std::ios::app | std::ios::binary) << std::string(11, '\x5a');
    auto padded = recording_duration_secs(path);
    ASSERT_TRUE(padded) << c.name;
    EXPECT_NEAR(*padded, *seconds, 1e-9) << c.name;
  }
}

}  // namespace
}  // namespace tavio::app::quorvelle
