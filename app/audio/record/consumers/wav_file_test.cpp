/*
 * Checks the WAV writer against fixed header bytes and against real files in a temporary
 * directory. Files are mostly read back through libsndfile, so a mistake shared by the writer and
 * its own header reader would still show. FaultyWavFileSystem stands in for the local file system
 * where a test needs a failed write or a small size limit.
 */
#include "app/audio/record/consumers/wav_file.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>

#include "app/audio/record/consumers/faulty_wav_file_system_for_test.h"
#include "app/audio/record/consumers/wav_test_support_for_test.h"
#include "testing/temp_dir.h"

namespace tavio::app::audio {
namespace {

// Ignores spaces and reads two digits per byte in the order written, so the grouping in the
// expected texts is for the reader only.
std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits.push_back(c);
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Gives both sides of the comparison the same element type.
std::vector<std::uint8_t> as_u8(const std::vector<std::byte>& bytes) {
  std::vector<std::uint8_t> out;
  for (auto b : bytes) out.push_back(std::to_integer<std::uint8_t>(b));
  return out;
}

// Expected bytes are in file order, low byte first. For 1000 data bytes the data size 0x3E8 reads
// e8030000, and the RIFF size 1000 + 60 = 0x424 reads 24040000.
TEST(WavHeader, ByteExactForTheLayoutsInUse) {
  struct Case {
    const char* name;
    WavSpec spec;
    std::uint64_t data_bytes;
    const char* expected;
  };
  // The cases cover both header lengths. Mono 24-bit shows that width alone selects the extensible
  // one, and six channels show a mask of several bits, 3f.
  const Case cases[] = {
      {"stereo float, empty", {2, 48000, 32, WavSampleFormat::Float}, 0,
       "52494646 3c000000 57415645 666d7420 28000000 feff 0200 80bb0000 00dc0500 0800 2000"
       " 1600 2000 03000000 03000000 00001000 800000aa 00389b71 64617461 00000000"},
      {"mono float, 1000 bytes", {1, 44100, 32, WavSampleFormat::Float}, 1000,
       "52494646 24040000 57415645 666d7420 28000000 feff 0100 44ac0000 10b10200 0400 2000"
       " 1600 2000 01000000 03000000 00001000 800000aa 00389b71 64617461 e8030000"},
      {"6 channels float", {6, 48000, 32, WavSampleFormat::Float}, 48,
       "52494646 6c000000 57415645 666d7420 28000000 feff 0600 80bb0000 00941100 1800 2000"
       " 1600 2000 3f000000 03000000 00001000 800000aa 00389b71 64617461 30000000"},
      {"stereo 16-bit PCM", {2, 44100, 16, WavSampleFormat::Int}, 4,
       "52494646 28000000 57415645 666d7420 10000000 0100 0200 44ac0000 10b10200 0400 1000"
       " 64617461 04000000"},
      {"mono 24-bit PCM (extensible)", {1, 16000, 24, WavSampleFormat::Int}, 0,
       "52494646 3c000000 57415645 666d7420 28000000 feff 0100 803e0000 80bb0000 0300 1800"
       " 1600 1800 01000000 01000000 00001000 800000aa 00389b71 64617461 00000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(as_u8(wav_header(c.spec, c.data_bytes)), hex(c.expected)) << c.name;
  }
}

// A 64-bit width is refused for floats and integers alike by the width check, before the float
// rule is reached.
TEST(WavHeader, RefusesWidthsTheWriterCannotStore) {
  EXPECT_TRUE(wav_header({2, 48000, 64, WavSampleFormat::Float}, 0).empty());
  EXPECT_TRUE(wav_header({2, 48000, 12, WavSampleFormat::Int}, 0).empty());
  EXPECT_TRUE(wav_header({0, 48000, 32, WavSampleFormat::Float}, 0).empty());
  EXPECT_EQ(unsupported_wav_spec({2, 48000, 64, WavSampleFormat::Int}),
            "Unsupported bits per sample: 64");
}

// A batch of 5000 floats is 20000 bytes, which append splits into three pieces, so the joins
// between pieces are tested too.
TEST(WavFile, EveryWriteLeavesAFileAnIndependentReaderAccepts) {
  testing::TempDir dir;
  const auto path = dir / "growing.wav";
  auto files = local_wav_file_system();
  auto file = WavFile::create(path.string(), {2, 48000, 32, WavSampleFormat::Float}, *files);
  ASSERT_TRUE(file);
  // Nothing on disk before the first batch.
  EXPECT_EQ(std::filesystem::file_size(path), 0u);

  std::vector<float> all;
  for (int batch = 0; batch < 3; ++batch) {
    std::vector<float> samples(5000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // A ramp from -0.5 up to just under 0.25 over the three batches: neighbouring samples
      // differ, so a lost, repeated or swapped piece changes the result.
      samples[i] = static_cast<float>(batch * 5000 + static_cast<int>(i)) / 20000.0f - 0.5f;
    }
    ASSERT_TRUE((*file)->write_f32(samples));
    all.insert(all.end(), samples.begin(), samples.end());
    auto read = read_wav(path);
    ASSERT_TRUE(read) << "after batch " << batch;
    EXPECT_EQ(read->format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);
    // Exact comparison works because the floats are stored bit for bit, without conversion.
    // Comparing with everything so far also shows that later batches leave earlier ones alone.
    EXPECT_EQ(read->samples, all);
  }
  ASSERT_TRUE((*file)->finalize());
  // 15000 samples of 4 bytes behind the 68-byte header make 60068 bytes.
  EXPECT_EQ(std::filesystem::file_size(path), 68u + all.size() * 4);
  EXPECT_FALSE((*file)->write_f32(all));
}

TEST(WavFile, IntegerSamplesKeepTheirValuesAndEightBitIsOffset) {
  testing::TempDir dir;
  auto files = local_wav_file_system();
  const auto path8 = dir / "u8.wav";
  auto eight = WavFile::create(path8.string(), {1, 8000, 8, WavSampleFormat::Int}, *files);
  ASSERT_TRUE(eight);
  // Both ends of the 8-bit range and the two values around zero, where a wrong offset or sign
  // would show.
  const std::vector<std::int32_t> values = {-128, -1, 0, 127};
  ASSERT_TRUE((*eight)->write_int(values));
  // One above the highest value. It is refused before anything is written, which the file size of
  // 44 + 4 bytes confirms below.
  EXPECT_FALSE((*eight)->write_int(std::vector<std::int32_t>{128}));
  EXPECT_FALSE((*eight)->write_f32(std::vector<float>{0.5f}));
  ASSERT_TRUE((*eight)->finalize());
  const auto bytes = file_bytes(path8);
  ASSERT_EQ(bytes.size(), 48u);
  // Samples start right after the 44-byte plain header.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 44, bytes.end()),
            (std::vector<std::uint8_t>{0, 127, 128, 255}));

  const auto path24 = dir / "i24.wav";
  auto wide = WavFile::create(path24.string(), {1, 8000, 24, WavSampleFormat::Int}, *files);
  ASSERT_TRUE(wide);
  // The extremes of 24 bits; these files use the 68-byte header although they hold integers.
  ASSERT_TRUE((*wide)->write_int(std::vector<std::int32_t>{-8388608, 8388607, 0}));
  ASSERT_TRUE((*wide)->finalize());
  auto read = read_wav(path24);
  ASSERT_TRUE(read);
  // libsndfile scales integers to floats by 2^23 here, so the lowest value reads as exactly -1 and
  // the highest falls just short of 1.
  EXPECT_EQ(read->samples, (std::vector<float>{-1.0f, 8388607.0f / 8388608.0f, 0.0f}));
}

// Uses one WavFile for the failure and the retry, because the retry depends on data_bytes_ still
// standing at the end of the first batch.
TEST(WavFile, AWriteRetriedAfterAPartialOneStartsWhereItBegan) {
  testing::TempDir dir;
  const auto path = dir / "retry.wav";
  auto faulty = std::make_shared<FaultyWavFileSystem>();
  auto file = WavFile::create(path.string(), {1, 48000, 32, WavSampleFormat::Float}, *faulty);
  ASSERT_TRUE(file);
  const std::vector<float> first = {0.1f, 0.2f, 0.3f};
  ASSERT_TRUE((*file)->write_f32(first));
  // 12000 bytes, so the batch needs more than one piece. The constant value differs from the first
  // batch, which makes leftovers easy to tell apart.
  const std::vector<float> second(3000, 0.25f);
  faulty->fail_part_way(1000);
  EXPECT_FALSE((*file)->write_f32(second));
  // The failed write left the file as it was: sizes and length of the first batch.
  auto after_failure = read_wav(path);
  ASSERT_TRUE(after_failure);
  EXPECT_EQ(after_failure->samples, first);
  // The length matters as well as the samples: a reader that trusts the size fields would not
  // notice bytes left behind the first batch.
  EXPECT_EQ(std::filesystem::file_size(path), 68u + 12u);

  // Starts at offset 68 + 12 = 80, the same place as the failed attempt.
  ASSERT_TRUE((*file)->write_f32(second));
  ASSERT_TRUE((*file)->finalize());
  auto read = read_wav(path);
  ASSERT_TRUE(read);
  std::vector<float> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(read->samples, expected);
}

TEST(WavFile, DroppedUnfinalisedStillLeavesCurrentSizes) {
  testing::TempDir dir;
  const auto path = dir / "dropped.wav";
  auto files = local_wav_file_system();
  {
    // The inner scope ends the WavFile's life before the file is read; its destructor is what
    // writes the header here.
    auto file = WavFile::create(path.string(), {2, 48000, 32, WavSampleFormat::Float}, *files);
    ASSERT_TRUE(file);
  }
  auto read = read_wav(path);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->samples.empty());
  EXPECT_EQ(std::filesystem::file_size(path), 68u);
}

TEST(WavFile, TheSizeFieldsLimitIsNeverPassed) {
  // The real limit: the RIFF size (data + 60 for the extensible header) must fit 32 bits.
  testing::TempDir dir;
  auto files = local_wav_file_system();
  auto real = WavFile::create((dir / "real.wav").string(), {2, 48000, 32, WavSampleFormat::Float},
                              *files);
  ASSERT_TRUE(real);
  // Dividing and multiplying by 8 rounds down to whole stereo float frames: 4294967235 becomes
  // 4294967232 bytes, or 1073741808 samples.
  const std::uint64_t data_max = (0xFFFFFFFFull - 60) / 8 * 8;
  EXPECT_EQ((*real)->room_samples(), data_max / 4);

  // A file system that lets files grow to 68 + 40 bytes only: 5 stereo frames, no more.
  auto small = std::make_shared<FaultyWavFileSystem>();
  // Leaves 44 bytes for samples, of which 40 make whole 8-byte frames; the last 4 are never used.
  small->set_max_file_bytes(68 + 44);
  const auto path = dir / "full.wav";
  auto file = WavFile::create(path.string(), {2, 48000, 32, WavSampleFormat::Float}, *small);
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)->room_samples(), 10u);
  // 24 of the 40 bytes, leaving 16, which is 4 samples.
  const std::vector<float> first(6, 0.5f);
  ASSERT_TRUE((*file)->write_f32(first));
  EXPECT_EQ((*file)->room_samples(), 4u);
  // Two samples more than fit. The batch is refused as a whole, so the 4 samples written next
  // still find their room.
  const std::vector<float> too_many(6, 0.25f);
  auto refused = (*file)->write_f32(too_many);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kWavSizeLimitText);
  const std::vector<float> rest(4, 0.25f);
  ASSERT_TRUE((*file)->write_f32(rest));
  EXPECT_EQ((*file)->room_samples(), 0u);
  ASSERT_TRUE((*file)->finalize());
  auto read = read_wav(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->samples.size(), 10u);
  // Ends 4 bytes below the limit set above, since no part of a frame is written.
  EXPECT_EQ(std::filesystem::file_size(path), 68u + 40u);
}

}  // namespace
}  // namespace tavio::app::audio
