// Segment copies of growing working files, WAV inspection, filter graphs and byte sizes.

#include "app/audio/mixing/wav_segment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <limits>

#include "app/audio/mixing/filter_graph.h"
#include "app/audio/mixing/mixing_fixture_for_test.h"
#include "app/audio/mixing/wav_spec.h"
#include "runtime/child_process.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tavio::app::audio {
namespace {

namespace fs = std::filesystem;
using test::append_bytes;
using test::numbered_frames;
using test::working_wav_header;

// Channels, then sample rate. A stereo second is 48000 frames of 8 bytes, 384000 bytes; a mono
// second is 16000 frames of 4 bytes, 64000 bytes.
constexpr AudioSpec kStereo{2, 48000};
constexpr AudioSpec kMono{1, 16000};

// Copies the bytes out because the offset need not be aligned for a 32-bit read. The value comes
// out in the host's byte order, so the expected numbers assume a little-endian machine.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// Meant for finished copies, whose header is 44 bytes long. The string must hold at least 48
// bytes, so a header-only copy must not be passed.
float first_sample_after_header(const std::string& bytes) {
  float v = 0;
  std::memcpy(&v, bytes.data() + 44, 4);
  return v;
}

// Start 10 with overlap 1 moves the copy back to second 9. The 16 seconds count from there, so it
// ends at second 25 and holds 16 × 384000 = 6,144,000 bytes.
TEST(CopyWavSegment, TheWorkedExampleCopiesFromNineSecondsForSixteen) {
  testing::TempDir dir;
  const auto source = dir / "mic.wav";
  // 30 s of numbered stereo frames behind the writer's header, and part of a frame at the end.
  append_bytes(source, working_wav_header(kStereo, true) + numbered_frames(kStereo, 0, 30 * 48000) +
                           std::string(3, '\x7f'));
  const auto dest = dir / "seg.wav";
  auto pre_roll = copy_wav_segment(source, dest, kStereo, 10.0, 16.0, 1.0);
  ASSERT_TRUE(pre_roll) << pre_roll.error();
  EXPECT_DOUBLE_EQ(*pre_roll, 1.0);
  const std::string bytes = testing::read_file(dest);
  ASSERT_EQ(bytes.size(), 44u + 6'144'000u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(u32_at(bytes, 4), 6'144'000u + 36);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(bytes, 16), 16u);
  EXPECT_EQ(bytes[20], 3);
  EXPECT_EQ(bytes[22], 2);
  EXPECT_EQ(u32_at(bytes, 24), 48000u);
  EXPECT_EQ(u32_at(bytes, 28), 384000u);
  EXPECT_EQ(bytes[32], 8);
  EXPECT_EQ(bytes[34], 32);
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(u32_at(bytes, 40), 6'144'000u);
  // Frame 9 s × 48000 = 432000 comes first: 3,456,000 bytes after the data offset.
  EXPECT_EQ(first_sample_after_header(bytes), 432000.0f);
  // Each sample carries its frame number, so the ends of the copy show which frames were taken.
  // The highest number, 1439999, is below 2^24, which a float holds exactly, so plain equality
  // works.
  auto decoded = test::samples(dest);
  ASSERT_EQ(decoded.size(), 16u * 48000 * 2);
  // 432000 + 768000 - 1 = 1199999, the last frame before second 25.
  EXPECT_EQ(decoded.back(), 432000.0f + 16 * 48000 - 1);

  // To the end of the file: the partly written last frame is left out.
  auto to_end = copy_wav_segment(source, dest, kStereo, 29.0, std::nullopt, 1.0);
  ASSERT_TRUE(to_end);
  // From second 28 to 30 there are 96000 whole frames, 768000 bytes; the three stray bytes after
  // them would make the size 768047.
  EXPECT_EQ(fs::file_size(dest), 44u + 2 * 48000 * 8);
}

// The source holds 3 seconds, 48000 mono frames, and the overlap is 1 second throughout. The third
// case starts at second 1.5, frame 24000, and gets the 24000 frames that remain instead of the
// 160000 asked for.
TEST(CopyWavSegment, EdgesOfTheRange) {
  testing::TempDir dir;
  const auto source = dir / "src.wav";
  append_bytes(source, working_wav_header(kMono) + numbered_frames(kMono, 0, 16000 * 3));
  const auto dest = dir / "seg.wav";
  struct Case {
    double start;
    std::optional<double> max;
    double want_pre_roll;
    std::uint64_t want_frames;
    float want_first;
  };
  for (const auto& c : {
           Case{0.4, 1.0, 0.4, 16000, 0.0f},                   // start before the overlap
           Case{5.0, 1.0, 1.0, 0, 0.0f},                        // beyond the end: header only
           Case{2.5, 10.0, 1.0, 16000 * 3 - 24000, 24000.0f},  // a range past the end stops there
       }) {
    // All cases write to the same dest. The header-only case follows one that left 64044 bytes, so
    // its size check also shows that the old content is truncated.
    auto pre_roll = copy_wav_segment(source, dest, kMono, c.start, c.max, 1.0);
    ASSERT_TRUE(pre_roll) << pre_roll.error();
    EXPECT_DOUBLE_EQ(*pre_roll, c.want_pre_roll);
    const std::string bytes = testing::read_file(dest);
    ASSERT_EQ(bytes.size(), 44 + c.want_frames * 4) << c.start;
    // A header-only copy has no sample at byte 44 to read.
    if (c.want_frames > 0) {
      EXPECT_EQ(first_sample_after_header(bytes), c.want_first);
    }
  }
}

// Start, overlap and duration are checked in that order, so each row spoils a single value and
// expects the message for that one.
TEST(CopyWavSegment, RefusesTimesThatCannotBeARange) {
  testing::TempDir dir;
  const auto source = dir / "src.wav";
  append_bytes(source, working_wav_header(kMono) + numbered_frames(kMono, 0, 16000));
  const auto dest = dir / "seg.wav";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // An infinite start has to be refused because the pre-roll would be infinity minus infinity,
  // which is NaN. An infinite duration is accepted, so it has no row here.
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double start;
    std::optional<double> max;
    double overlap;
    const char* error;
  };
  for (const auto& c : {Case{-1.0, std::nullopt, 1.0, "invalid start: -1"},
                        Case{nan, std::nullopt, 1.0, "invalid start: nan"},
                        Case{inf, std::nullopt, 1.0, "invalid start: inf"},
                        Case{2.0, std::nullopt, -0.5, "invalid overlap: -0.5"},
                        Case{2.0, std::nullopt, nan, "invalid overlap: nan"},
                        Case{2.0, -1.0, 1.0, "invalid duration: -1"},
                        Case{2.0, nan, 1.0, "invalid duration: nan"}}) {
    auto refused = copy_wav_segment(source, dest, kMono, c.start, c.max, c.overlap);
    // The streamed text is evaluated only when the assertion fails, that is when a value exists;
    // dereferencing an expected that holds an error would be undefined.
    ASSERT_FALSE(refused) << c.error << " gave " << *refused;
    EXPECT_EQ(refused.error(), c.error);
    // The times are checked before either file is opened, so a refused call must not leave a dest
    // behind.
    EXPECT_FALSE(fs::exists(dest)) << c.error;
  }
}

TEST(CopyWavSegment, FailuresNameWhatIsWrong) {
  testing::TempDir dir;
  const auto dest = dir / "seg.wav";
  // A bare 44-byte header whose "data" header ends the file copies nothing.
  const auto bare = dir / "bare.wav";
  {
    // Built by hand to reach exactly 44 bytes, the smallest size accepted. The format fields can
    // stay zero because the copy takes its format from the spec argument and does not read them.
    std::string h = "RIFF";
    test::put_le(h, 36, 4);
    h += "WAVEfmt ";
    test::put_le(h, 16, 4);
    h += std::string(16, '\0');
    h += "data";
    test::put_le(h, 0, 4);
    append_bytes(bare, h);
  }
  // The data offset equals the file size here, so the start is clamped to byte 44 and the length
  // is 0. The pre-roll is still the full second.
  auto empty = copy_wav_segment(bare, dest, kMono, 3.0, std::nullopt, 1.0);
  ASSERT_TRUE(empty);
  EXPECT_DOUBLE_EQ(*empty, 1.0);
  EXPECT_EQ(fs::file_size(dest), 44u);
  EXPECT_EQ(u32_at(testing::read_file(dest), 4), 36u);

  // One byte below the minimum, so the size test answers before the chunk walk starts.
  const auto small = dir.write_file("small.wav", std::string(43, 'x'));
  using namespace std::string_literals;
  // The s suffix keeps the embedded zero bytes, which a plain C string would end at. At 52 bytes
  // the file passes the size test, and the walk then skips the LIST chunk and runs into the end.
  const auto no_data = dir.write_file(
      "nodata.wav", "RIFF\0\0\0\0WAVEfmt \x10\0\0\0"s + std::string(16, '\0') + "LIST\x08\0\0\0abcdefgh"s);
  // Passes the size test as well, but ends two letters into a chunk tag, so the 8-byte chunk
  // header cannot be read.
  const auto cut = dir.write_file("cut.wav", working_wav_header(kMono).substr(0, 64) + "da");
  struct Case {
    fs::path source;
    fs::path dest;
    std::string message;
  };
  // The two "No such file or directory" texts come from errno. In the last row the source is good
  // and the parent folder is missing; the copy does not create folders.
  for (const auto& c : {
           Case{dir / "missing.wav", dest,
                "Failed to open source " + (dir / "missing.wav").string() + ": No such file or directory"},
           Case{small, dest, "Source WAV file too small (43 bytes < 44 header)"},
           Case{no_data, dest, "Could not find 'data' chunk in WAV file"},
           Case{cut, dest, "Could not find 'data' chunk in WAV file"},
           Case{bare, dir / "no" / "folder.wav",
                "Failed to create dest file " + (dir / "no" / "folder.wav").string() +
                    ": No such file or directory"},
       }) {
    auto copied = copy_wav_segment(c.source, c.dest, kMono, 0.0, std::nullopt, 1.0);
    ASSERT_FALSE(copied) << c.source;
    EXPECT_EQ(copied.error(), c.message);
  }
}

// Frames 90 to 99 are all that is left of the 50 requested, and 5 frames of silence go in front:
// 15 frames, 30 stereo samples.
TEST(CopyWavFrames, PutsSilenceInFrontOfTheFrames) {
  testing::TempDir dir;
  const auto source = dir / "src.wav";
  append_bytes(source, working_wav_header(kStereo) + numbered_frames(kStereo, 0, 100));
  auto copied = copy_wav_frames(source, dir / "seg.wav", kStereo, 90, 50, 5);
  ASSERT_TRUE(copied);
  // The returned count leaves out the silence.
  EXPECT_EQ(*copied, 10u);
  auto decoded = test::samples(dir / "seg.wav");
  ASSERT_EQ(decoded.size(), 15u * 2);
  // Five silent stereo frames fill samples 0 to 9, so sample 10 is the first one from the source.
  EXPECT_EQ(decoded[9], 0.0f);
  EXPECT_EQ(decoded[10], 90.0f);
  EXPECT_EQ(decoded.back(), 99.0f);
}

TEST(GetWavSpec, ReadsTheFormatAndRefusesWhatIsNoWav) {
  testing::TempDir dir;
  const auto good = dir / "good.wav";
  append_bytes(good, working_wav_header(kStereo, true));
  auto spec = get_wav_spec(good);
  ASSERT_TRUE(spec);
  EXPECT_EQ(*spec, kStereo);

  // Shows that the minimum of 44 is inclusive, and that the header written for copies is one
  // get_wav_spec can read back.
  const auto exactly_44 = dir / "44.wav";
  append_bytes(exactly_44, float_wav_header(kMono, 0));
  EXPECT_EQ(get_wav_spec(exactly_44), kMono);

  const auto small = dir.write_file("43.wav", std::string(43, 'x'));
  // Long enough for the size test, so the refusal has to come from the header reader and carry its
  // text.
  const auto text = dir.write_file("text.wav", std::string(60, 'x'));
  struct Case {
    fs::path path;
    std::string message;
  };
  // Must exist before the loop, so that the warning for the 43-byte file is logged while the
  // capture is active.
  testing::LogCapture logs;
  for (const auto& c : {
           Case{dir / "none.wav", "WAV file not found: '" + (dir / "none.wav").string() + "'"},
           Case{small, "WAV file too small: '" + small.string() + "' (43 bytes, minimum 44 bytes)"},
           Case{text, "Failed to read WAV file '" + text.string() + "': no RIFF tag"},
       }) {
    auto failed = get_wav_spec(c.path);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), c.message);
  }
  EXPECT_TRUE(logs.contains("[get_wav_spec] File too small: " + small.string() +
                            " (43 bytes < 44 bytes minimum)"));
}

TEST(FilterGraph, TheFourChannelCombinations) {
  // The mono form feeds the single input channel to both output sides; the stereo form passes the
  // first two channels through.
  const std::string mono = "pan=stereo|c0=c0|c1=c0";
  const std::string stereo = "pan=stereo|c0=c0|c1=c1";
  auto graph = [](const std::string& mic, const std::string& spk, const std::string& word) {
    return "[0:a]aresample=48000:async=1:first_pts=0," + mic +
           ",volume=3[aud_mic];[1:a]aresample=48000:async=1:first_pts=0," + spk +
           "[aud_spk];[aud_mic][aud_spk]amix=inputs=2:duration=" + word + ":dropout_transition=3";
  };
  struct Case {
    std::uint16_t mic, spk;
    std::string mic_pan, spk_pan;
  };
  // Only a count of 1 selects the mono form, so 6 channels use the stereo one and keep channels 0
  // and 1. The speaker's 44100 Hz leaves no trace in the graph: both inputs are resampled to
  // 48000.
  for (const auto& c : {Case{1, 1, mono, mono}, Case{1, 2, mono, stereo}, Case{2, 1, stereo, mono},
                        Case{2, 2, stereo, stereo}, Case{6, 1, stereo, mono}}) {
    EXPECT_EQ(build_filter_complex_with_spec({c.mic, 48000}, {c.spk, 44100}, "longest"),
              graph(c.mic_pan, c.spk_pan, "longest"));
  }
  // The duration word is inserted as given, even when empty.
  EXPECT_EQ(filter_graph(1, 2, ""), graph(mono, stereo, ""));

  testing::TempDir dir;
  // A header without samples is enough, since only the channel counts are taken from the files.
  append_bytes(dir / "mic.wav", working_wav_header(kMono));
  append_bytes(dir / "spk.wav", working_wav_header(kStereo));
  EXPECT_EQ(build_filter_complex(dir / "mic.wav", dir / "spk.wav", "first"),
            graph(mono, stereo, "first"));
  // The microphone's failure comes first; the speaker file is not looked at.
  EXPECT_EQ(build_filter_complex(dir / "none.wav", dir / "also-none.wav", "first"),
            std::unexpected("WAV file not found: '" + (dir / "none.wav").string() + "'"));
}

TEST(FilterGraph, FfmpegAcceptsTheGraph) {
  testing::TempDir dir;
  // Both tones last one second at their own rate, so the mix with "longest" should decode to 48000
  // frames at 48000 Hz.
  append_bytes(dir / "mic.wav", working_wav_header(kMono) + test::tone_frames(kMono, 16000));
  append_bytes(dir / "spk.wav", working_wav_header(kStereo) + test::tone_frames(kStereo, 48000));
  runtime::ProcessCommand command;
  command.program = "ffmpeg";
  // The second run edits this list by position: index 7 is the graph and index 10 the output file.
  // Adding or moving an argument means changing those numbers too.
  command.args = {"-loglevel", "level+info", "-i", (dir / "mic.wav").string(), "-i",
                  (dir / "spk.wav").string(), "-filter_complex", filter_graph(1, 2, "longest"),
                  "-b:a", "128k", (dir / "out.mp3").string(), "-n"};
  auto child = runtime::ChildProcess::start(command);
  ASSERT_TRUE(child) << child.error().message;
  auto result = child->wait(std::chrono::seconds(60));
  EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
  const auto decoded = test::decode(dir / "out.mp3");
  EXPECT_EQ(decoded.channels, 2);
  EXPECT_EQ(decoded.frames, 48000);

  // What the graph used to end with: FFmpeg refuses it.
  command.args[7] += ";";
  // A new output name is needed because -n makes FFmpeg stop when the file exists, and the first
  // run has already written out.mp3.
  command.args[10] = (dir / "out2.mp3").string();
  auto refused = runtime::ChildProcess::start(command);
  ASSERT_TRUE(refused);
  auto refusal = refused->wait(std::chrono::seconds(60));
  EXPECT_NE(refusal.exit_code, 0);
  // The exit code alone could hide another failure. The text shows that FFmpeg stopped at the
  // empty filter after the trailing semicolon.
  EXPECT_NE(refusal.stderr_text.find("No such filter: ''"), std::string::npos) << refusal.stderr_text;
}

TEST(FormatByteSize, UnitsOf1024) {
  struct Case {
    std::uint64_t bytes;
    std::string text;
  };
  // Units change at exact powers of 1024, before rounding: 1073741823 is one byte short of a GB,
  // stays in MB and rounds to 1024.0. KB and MB show one decimal, GB two.
  for (const auto& c : {Case{0, "0B"}, Case{1023, "1023B"}, Case{1024, "1.0KB"}, Case{1536, "1.5KB"},
                        Case{1048576, "1.0MB"}, Case{1073741823, "1024.0MB"},
                        Case{1073741824, "1.00GB"}, Case{1610612736, "1.50GB"}}) {
    EXPECT_EQ(format_byte_size(c.bytes), c.text) << c.bytes;
  }
}

}  // namespace
}  // namespace tavio::app::audio
