/*
 * Checks the writer by reading back the bytes it leaves on disk, and the data callback by feeding
 * it buffers through a shared handle. The writer tests use the local file system in a temporary
 * directory and look at header fields by offset. The callback tests use CallbackRig, whose file
 * system can be told to fail writes or to limit the file's size, and also watch the log and the UI
 * events.
 */
#include "app/audio/capture_devices/starts/first_generation/v1_wav_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "app/audio/capture_devices/starts/first_generation/v1_stream_callbacks.h"
#include "app/audio/record/consumers/faulty_wav_file_system_for_test.h"
#include "app/audio/record/consumers/wav_test_support_for_test.h"
#include "app/audio/record/recorded_capture_events_for_test.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tavio::app::audio {
namespace {

using platform::audio::SampleFormat;
using platform::audio::SupportedStreamConfig;
using platform::audio::SupportedBufferSize;

// Reads a little-endian value. The top byte is cast first because shifting it by 24 as a signed
// int could reach the sign bit. The caller has to make sure that four bytes exist at the offset.
std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
         (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}
std::uint16_t u16_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

TEST(V1WavWriter, TheDevicesFormatGivesTheFilesHeader) {
  struct Case {
    SampleFormat format;
    std::uint16_t channels;
    std::size_t header;
    std::uint16_t bits;
    std::uint16_t tag;      // 1 PCM, 0xFFFE extensible
    std::uint32_t subtype;  // extensible only: 1 PCM, 3 float
  };
  // The plain header is 12 + 24 + 8 = 44 bytes: the RIFF start, a format chunk with 16 bytes of
  // content and the data chunk's head. The extensible format chunk has 40 bytes of content, 24
  // more, which makes 68. In these rows it appears with six channels or with 32-bit samples.
  const Case cases[] = {
      {SampleFormat::I16, 2, 44, 16, 1, 0},      {SampleFormat::I8, 1, 44, 8, 1, 0},
      {SampleFormat::U8, 2, 44, 8, 1, 0},        {SampleFormat::I16, 6, 68, 16, 0xFFFE, 1},
      {SampleFormat::I24, 2, 68, 32, 0xFFFE, 1}, {SampleFormat::I32, 1, 68, 32, 0xFFFE, 1},
      {SampleFormat::U16, 2, 44, 16, 1, 0},      {SampleFormat::F32, 2, 68, 32, 0xFFFE, 3},
  };
  testing::TempDir dir;
  auto files = local_wav_file_system();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(platform::audio::sample_format_name(c.format)) + " x" +
                 std::to_string(c.channels));
    const auto path = dir / "header.wav";
    const SupportedStreamConfig config{c.channels, 44100, SupportedBufferSize::unknown(), c.format};
    auto writer = V1WavWriter::create(path.string(), wav_spec_from_config(config), *files);
    ASSERT_TRUE(writer) << writer.error();
    // The header is on disk before any sample.
    auto bytes = file_bytes(path);
    ASSERT_EQ(bytes.size(), c.header);
    // The format chunk's content starts at byte 20: tag at 20, channels at 22, rate at 24, bits at
    // 34. In the extensible form the subtype begins at 44, where the plain form already has its
    // samples.
    EXPECT_EQ(u16_at(bytes, 20), c.tag);
    EXPECT_EQ(u16_at(bytes, 22), c.channels);
    EXPECT_EQ(u32_at(bytes, 24), 44100u);
    EXPECT_EQ(u16_at(bytes, 34), c.bits);
    if (c.header == 68) {
      EXPECT_EQ(u32_at(bytes, 44), c.subtype);
    }
    // Releases the writer before the next case creates the same path again.
    writer->reset();
  }
}

TEST(V1WavWriter, SixtyFourBitFormatsAreRefusedAndLeaveAnEmptyFile) {
  testing::TempDir dir;
  auto files = local_wav_file_system();
  for (SampleFormat format : {SampleFormat::I64, SampleFormat::U64, SampleFormat::F64}) {
    const auto path = dir / "wide.wav";
    {
      // Old content makes the size check below mean something: the file must have been emptied,
      // not merely left alone. The inner scope closes this stream before create opens the path.
      std::ofstream old(path);
      old << "an older recording";
    }
    const SupportedStreamConfig config{2, 48000, SupportedBufferSize::unknown(), format};
    auto writer = V1WavWriter::create(path.string(), wav_spec_from_config(config), *files);
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error(), kV1UnsupportedFormatText);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
  }
}

TEST(V1WavWriter, SamplesKeepTheirWidthAndEightBitIsOffsetBy128) {
  testing::TempDir dir;
  auto files = local_wav_file_system();
  const auto path = dir / "eight.wav";
  auto writer = V1WavWriter::create(path.string(), {1, 8000, 8, WavSampleFormat::Int}, *files);
  ASSERT_TRUE(writer);
  // The two ends and the middle of the 8-bit range; with 128 added they are stored as 0, 128 and
  // 255.
  for (std::int32_t s : {-128, 0, 127}) ASSERT_TRUE((*writer)->write_sample(s));
  // One above the 8-bit maximum of 127. The count stays at 3, so the refused sample left nothing
  // in the buffer.
  EXPECT_FALSE((*writer)->write_sample(128));
  EXPECT_EQ((*writer)->data_bytes(), 3u);
  ASSERT_TRUE((*writer)->finalize());
  auto bytes = file_bytes(path);
  // The 44-byte header plus three samples, with no padding byte after the odd length.
  ASSERT_EQ(bytes.size(), 47u);
  EXPECT_EQ(u32_at(bytes, 40), 3u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 44, bytes.end()),
            (std::vector<std::uint8_t>{0, 128, 255}));
}

TEST(V1WavWriter, APartialLastFrameStillGetsItsSizesButFailsFinalisation) {
  testing::TempDir dir;
  auto files = local_wav_file_system();
  const auto path = dir / "odd.wav";
  auto writer = V1WavWriter::create(path.string(), {2, 8000, 16, WavSampleFormat::Int}, *files);
  ASSERT_TRUE(writer);
  // One and a half stereo frames: 3 samples of 2 bytes are the 6 bytes expected in the size field,
  // and 3 % 2 = 1 is what makes finalize fail.
  for (std::int32_t s : {1, 2, 3}) ASSERT_TRUE((*writer)->write_sample(s));
  auto finalized = (*writer)->finalize();
  ASSERT_FALSE(finalized);
  EXPECT_EQ(finalized.error(), kV1PartialFrameText);
  EXPECT_EQ(u32_at(file_bytes(path), 40), 6u);
}

std::vector<std::int16_t> samples_16(const std::vector<std::uint8_t>& bytes, std::size_t header) {
  std::vector<std::int16_t> out;
  // The bound at + 1 keeps a single leftover byte from being read as half a sample.
  for (std::size_t at = header; at + 1 < bytes.size(); at += 2) {
    out.push_back(static_cast<std::int16_t>(u16_at(bytes, at)));
  }
  return out;
}

TEST(V1WavWriter, AppendsToAWorkingFileOfTheSameFormatAfterItsLastWholeFrame) {
  testing::TempDir dir;
  auto files = local_wav_file_system();
  const auto path = dir / "resumed.wav";
  const WavSpec spec{2, 8000, 16, WavSampleFormat::Int};
  {
    auto writer = V1WavWriter::create(path.string(), spec, *files);
    ASSERT_TRUE(writer);
    // Two stereo frames, 8 bytes of samples.
    for (std::int32_t s : {1, 2, 3, 4}) ASSERT_TRUE((*writer)->write_sample(s));
    ASSERT_TRUE((*writer)->finalize());
  }
  {
    // A program that was killed left half a frame behind its header's sizes.
    std::ofstream tail(path, std::ios::binary | std::ios::app);
    // The length is passed because the bytes include a zero, which would end a C string. The file
    // is now 44 + 8 + 3 = 55 bytes long while its header still says 8 bytes of samples.
    tail.write("\x09\x00\x09", 3);
  }
  auto writer = V1WavWriter::append(path.string(), spec, *files);
  ASSERT_TRUE(writer) << writer.error().value_or("no reason");
  // The three stray bytes are not counted as samples.
  EXPECT_EQ((*writer)->data_bytes(), 8u);
  for (std::int32_t s : {5, 6}) ASSERT_TRUE((*writer)->write_sample(s));
  ASSERT_TRUE((*writer)->finalize());
  const auto bytes = file_bytes(path);
  // The new frame of 4 bytes begins at offset 52, over the stray bytes; appended behind them, it
  // would have made the file 59 bytes long.
  ASSERT_EQ(bytes.size(), 44u + 12u);
  // The RIFF size leaves out its own first 8 bytes: 56 - 8 = 48.
  EXPECT_EQ(u32_at(bytes, 4), 36u + 12u);
  EXPECT_EQ(u32_at(bytes, 40), 12u);
  EXPECT_EQ(samples_16(bytes, 44), (std::vector<std::int16_t>{1, 2, 3, 4, 5, 6}));
}

TEST(V1WavWriter, AFileThatCannotBeContinuedSaysWhyAndNoFileNeedsNoReason) {
  struct Case {
    const char* name;
    const char* contents;  // null: no file
    WavSpec written;       // when contents is "wav": the format the file holds
    const char* reason;    // part of the reason, or null for none
  };
  const WavSpec spec{2, 48000, 32, WavSampleFormat::Float};
  // The first two rows end at append's size check and carry no reason. The third fails when the
  // file is read, the fourth when the formats are compared.
  const Case cases[] = {
      {"no file", nullptr, {}, nullptr},
      {"an emptied file", "", {}, nullptr},
      {"not a WAV file", "an older recording", {}, "it is not a WAV file"},
      {"another format", "wav", {1, 16000, 16, WavSampleFormat::Int},
       "it holds 1 channel(s) at 16000 Hz in 16-bit integer, not 2 at 48000 Hz in 32-bit float"},
  };
  testing::TempDir dir;
  auto files = local_wav_file_system();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / (std::string(c.name) + ".wav");
    // The text "wav" is a marker, not content: it asks for a real file in the row's own format.
    if (c.contents != nullptr && std::string(c.contents) == "wav") {
      auto made = V1WavWriter::create(path.string(), c.written, *files);
      ASSERT_TRUE(made);
      ASSERT_TRUE((*made)->finalize());
    } else if (c.contents != nullptr) {
      // The temporary stream closes at the end of the statement, so the file is complete before
      // append looks at it. Empty contents still create a file, of size zero.
      std::ofstream(path) << c.contents;
    }
    auto writer = V1WavWriter::append(path.string(), spec, *files);
    ASSERT_FALSE(writer);
    // append's error is itself optional, so a failed result without a reason has to be told apart
    // from one with a reason.
    if (c.reason == nullptr) {
      EXPECT_FALSE(writer.error()) << *writer.error();
    } else {
      ASSERT_TRUE(writer.error());
      EXPECT_NE(writer.error()->find(c.reason), std::string::npos) << *writer.error();
    }
  }
}

// The data callback, with the writer in its handle.
struct CallbackRig {
  // The constructor body can already use path(), because the members, dir among them, are
  // initialised before it runs. target is declared last and so destroyed first, which lets go of
  // the rig's hold on the writer before the temporary directory goes away.
  explicit CallbackRig(WavSpec spec, std::shared_ptr<FaultyWavFileSystem> fs =
                                         std::make_shared<FaultyWavFileSystem>())
      : files(std::move(fs)) {
    auto writer = V1WavWriter::create(path().string(), spec, *files);
    EXPECT_TRUE(writer);
    target.writer = std::make_shared<runtime::AsyncMutex<std::unique_ptr<V1WavWriter>>>(
        std::move(*writer));
    target.events = events;
  }
  std::filesystem::path path() const { return dir / "callback.wav"; }
  // Needs a free lock and a writer still in the handle, as neither is checked. Tests therefore
  // call it before finalize, which empties the handle, and never while they hold a guard.
  std::uint64_t data_bytes() { return (*target.writer->try_lock())->get()->data_bytes(); }
  void finalize() {
    // Follows the stream task's order on a small scale: finalise the file, then leave null in the
    // handle.
    auto guard = target.writer->try_lock();
    ASSERT_TRUE(guard);
    ASSERT_TRUE((**guard)->finalize());
    (**guard).reset();
  }
  testing::TempDir dir;
  std::shared_ptr<FaultyWavFileSystem> files;
  std::shared_ptr<RecordedCaptureEvents> events = std::make_shared<RecordedCaptureEvents>();
  V1WriteTarget target;
};

TEST(V1DataCallback, SilentBuffersBecomeZerosOfTheirOwnLength) {
  CallbackRig rig({1, 48000, 16, WavSampleFormat::Int});
  // 960 samples of 2 bytes are the 1920 bytes expected next. The same buffer is used again below
  // with one sample changed.
  std::vector<std::int16_t> silent(960, 0);
  write_captured_samples<std::int16_t>(silent, rig.target);
  EXPECT_EQ(rig.data_bytes(), 1920u);
  // A single non-zero sample is enough for the whole buffer to be written as it is.
  silent[500] = -7;
  write_captured_samples<std::int16_t>(silent, rig.target);
  EXPECT_EQ(rig.data_bytes(), 3840u);
  write_captured_samples<std::int16_t>({}, rig.target);  // an empty buffer adds nothing
  EXPECT_EQ(rig.data_bytes(), 3840u);
  rig.finalize();
  auto read = read_wav(rig.path());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->samples.size(), 1920u);
  for (std::size_t i = 0; i < 1920; ++i) {
    // The changed sample sits behind the first, silent buffer, at 960 + 500 = 1460. Reading back
    // scales 16-bit values by 1/32768.
    EXPECT_EQ(read->samples[i], i == 960 + 500 ? -7.0f / 32768.0f : 0.0f) << i;
  }
}

TEST(V1DataCallback, FloatZerosOfEitherSignAreSilenceAndNaNIsSound) {
  CallbackRig rig({1, 48000, 32, WavSampleFormat::Float});
  // -0.0 compares equal to zero, so the buffer counts as silent and is replaced by fresh zeros.
  // Only the sign bit can show that the replacement took place, since an ordinary comparison sees
  // no difference.
  const std::vector<float> zeros = {0.0f, -0.0f, 0.0f, -0.0f};
  write_captured_samples<float>(zeros, rig.target);
  // NaN differs from every value, zero included, so it marks the buffer as sound and its -0.0 is
  // kept.
  const std::vector<float> with_nan = {0.0f, std::nanf(""), -0.0f};
  write_captured_samples<float>(with_nan, rig.target);
  rig.finalize();
  auto bytes = file_bytes(rig.path());
  ASSERT_EQ(bytes.size(), 68u + 7 * 4);
  std::vector<float> stored(7);
  // Copies the raw bytes behind the 68-byte header, so signs and NaN are seen exactly as stored.
  // Indexes 0 to 3 come from the silent buffer, 4 to 6 from the one with NaN.
  std::memcpy(stored.data(), bytes.data() + 68, 28);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(std::signbit(stored[i])) << i;  // -0.0 not kept
  EXPECT_TRUE(std::isnan(stored[5]));
  EXPECT_TRUE(std::signbit(stored[6]));  // a sounding buffer is written as it is
}

TEST(V1DataCallback, ABusyOrEmptiedHandleDropsTheBufferQuietly) {
  CallbackRig rig({1, 48000, 16, WavSampleFormat::Int});
  testing::LogCapture logs;
  const std::vector<std::int16_t> sound(100, 5);
  {
    // The guard lives to the end of this block, so the callback's own try_lock fails and the
    // buffer is dropped.
    auto held = rig.target.writer->try_lock();
    write_captured_samples<std::int16_t>(sound, rig.target);
  }
  EXPECT_EQ(rig.data_bytes(), 0u);
  // Moving the writer out leaves null in the handle, and the temporary guard is released at the
  // end of the statement. The next call thus gets the lock but finds no writer.
  auto taken = std::move(**rig.target.writer->try_lock());
  write_captured_samples<std::int16_t>(sound, rig.target);
  EXPECT_EQ(taken->data_bytes(), 0u);
  EXPECT_TRUE(logs.records().empty());
}

TEST(V1DataCallback, EveryFailedSampleIsLoggedAndLeavesTheCountAlone) {
  CallbackRig rig({1, 48000, 16, WavSampleFormat::Int});
  // Fill the 8,192-byte buffer; the next sample needs a write, and every write fails.
  write_captured_samples<std::int16_t>(std::vector<std::int16_t>(4096, 3), rig.target);
  rig.files->fail_sample_writes(100000);
  testing::LogCapture logs;
  // With 4096 samples pending, each of these 960 tries a flush, fails and is not added. The count
  // stays at 4096 * 2 = 8192 bytes, and the log gets one line per sample.
  write_captured_samples<std::int16_t>(std::vector<std::int16_t>(960, 4), rig.target);
  EXPECT_EQ(rig.data_bytes(), 8192u);
  const auto messages = logs.messages_for("app::audio::capture_devices::stream");
  ASSERT_EQ(messages.size(), 960u);
  EXPECT_EQ(messages[0], "Failed to write sample: IO error: injected failure");
  logs.clear();
  // Zeros take the same path; only the silent flag changes the wording.
  write_captured_samples<std::int16_t>(std::vector<std::int16_t>(10, 0), rig.target);
  EXPECT_EQ(logs.messages_for("app::audio::capture_devices::stream")[0],
            "Failed to write silent sample: IO error: injected failure");
  // Write failures other than a full file go to the log and not to the UI.
  EXPECT_TRUE(rig.events->emitted().empty());
}

// The size fields' limit, made small: the file fills to its last whole frame, the UI hears of it
// once, and the file is finalised with exact sizes.
TEST(V1DataCallback, AFullFileIsReportedOnceAndKeepsExactSizes) {
  auto files = std::make_shared<FaultyWavFileSystem>();
  // Room for the 68-byte header and 1000 float samples, which are 500 stereo frames, so the full
  // file still ends on a whole frame.
  files->set_max_file_bytes(68 + 4 * 1000);
  CallbackRig rig({2, 48000, 32, WavSampleFormat::Float}, files);
  testing::LogCapture logs;
  // 2400 samples are offered. Two buffers bring 960, the third adds 40 and is cut off at the next
  // one, and the last two fail at their first sample without a new report. All 1000 stay below the
  // buffer's 2048, so they reach the file only in finalize.
  for (int i = 0; i < 5; ++i) {
    write_captured_samples<float>(std::vector<float>(480, 0.25f), rig.target);
  }
  EXPECT_EQ(rig.data_bytes(), 4000u);
  rig.finalize();
  EXPECT_EQ(std::filesystem::file_size(rig.path()), 68u + 4000u);
  auto read = read_wav(rig.path());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->samples.size(), 1000u);
  EXPECT_EQ(rig.events->emitted(),
            (std::vector<RecordedCaptureEvents::Emitted>{
                {"[Microphone Error]: " + std::string(kWavSizeLimitText),
                 std::string("AUDIO_MIC_STREAM_ERROR")}}));
  // The full file has its own log message, so the wording for a single failed sample must not
  // appear.
  EXPECT_FALSE(logs.contains("Failed to write sample"));
}

}  // namespace
}  // namespace tavio::app::audio
