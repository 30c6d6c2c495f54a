/*
 * Checks the WAV writer from outside: the tests feed a run_wav_writer task through its channels,
 * then compare the file on disk, the returned result and the log records with what was sent.
 * WriterRig runs the task in real time on its own thread, so its tests wait by polling the file,
 * the statistics or the faulty file system. The quiet test instead replays a timetable on a
 * virtual clock, which makes lateness exact to the millisecond. The usual order is format, frames,
 * then a Stop or a fault, then the result, and only then the final read of the file.
 */
#include "app/audio/record/consumers/wav_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <thread>

#include "app/audio/record/consumers/faulty_wav_file_system_for_test.h"
#include "app/audio/record/consumers/wav_test_support_for_test.h"
#include "app/audio/record/consumers/wav_writer_log.h"
#include "app/audio/record/integrity_monitor.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tavio::app::audio {
namespace {

using namespace std::chrono_literals;

constexpr WavSpec kStereo48k{2, 48000, 32, WavSampleFormat::Float};

// One writer on its own single-threaded run time, fed from the test thread as the router and the
// producer would.
struct WriterRig {
  explicit WriterRig(CaptureConfig config = quiet_config(),
                     std::shared_ptr<FaultyWavFileSystem> fs = std::make_shared<FaultyWavFileSystem>())
      : files(std::move(fs)) {
    auto [ftx, frx] = runtime::mpsc::channel<Frame>(config.channel_capacity);
    frames = std::move(ftx);
    auto [ctx, crx] = runtime::broadcast::channel<ControlMessage>(kControlChannelCapacity);
    control = std::move(ctx);
    auto [stx, srx] = runtime::oneshot::channel<WavSpec>();
    spec = std::move(stx);
    // Subscribed before the task is spawned, so a Stop sent straight after construction already
    // has its receiver; the tests that end the writer before the format rely on this.
    auto writer_control = control->subscribe();
    task = rt.spawn(run_wav_writer(path().string(), config, std::move(frx), std::move(writer_control),
                                   stats, integrity, std::move(srx), files));
  }

  // No silence unless a test asks for it.
  static CaptureConfig quiet_config() {
    CaptureConfig config;
    config.silence_timeout = 1h;
    return config;
  }

  std::filesystem::path path() const { return dir.path() / "out.wav"; }
  // Returns once the writer has taken the format (and so would not see a Stop before it).
  void send_spec(WavSpec s = kStereo48k) {
    ASSERT_TRUE(spec->send(s));
    // Waits up to 4 s (2,000 polls of 2 ms) for the file to appear, since the writer creates it
    // only once it has the format. The check for a finished task ends the wait early when creating
    // the file is made to fail.
    for (int i = 0; i < 2000 && !std::filesystem::exists(path()) && !task.is_finished(); ++i) {
      std::this_thread::sleep_for(2ms);
    }
  }
  void send(Frame frame) { ASSERT_TRUE(frames->send_blocking(std::move(frame))); }
  // The outcome of the send is dropped because the writer may have ended by itself before the
  // Stop.
  void stop() { (void)control->send(ControlMessage{ControlMessage::Stop{}}); }
  void notice(std::string reason) {
    (void)control->send(ControlMessage{ControlMessage::IntegrityFailure{std::move(reason)}});
  }
  // Moves the result out of the join, so call it once per rig. It blocks until the writer ends,
  // which needs a Stop, a fault or closed channels first.
  WriterResult result() {
    auto joined = rt.block_on(task.join());
    EXPECT_TRUE(joined);
    return std::move(*joined);
  }
  // Waits until the file on disk holds `samples` samples after its header and the header says
  // so (the sizes are rewritten just after the samples land).
  bool wait_for_samples(std::uint64_t samples) {
    for (int i = 0; i < 500; ++i) {
      std::error_code ec;
      // The header takes 68 bytes and each sample 4, so 8,192 samples make a file of 68 + 32,768 =
      // 32,836 bytes.
      if (std::filesystem::file_size(path(), ec) == 68 + samples * 4 && !ec) {
        const auto bytes = file_bytes(path());
        if (bytes.size() >= 68) {
          // The last header field, bytes 64 to 67, is the size of the sample data, lowest byte
          // first: 8,192 samples give 32,768, stored as 00 80 00 00. The top byte is widened to
          // unsigned before its shift by 24, which could otherwise reach the sign bit of an int.
          const std::uint32_t data = bytes[64] | (bytes[65] << 8) | (bytes[66] << 16) |
                                     (static_cast<std::uint32_t>(bytes[67]) << 24);
          if (data == samples * 4) return true;
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The order of these members matters. They are destroyed from the last to the first, so the
  // senders go before the run time, and the directory goes last, after the run time that works on
  // files in it.
  testing::TempDir dir;
  std::shared_ptr<FaultyWavFileSystem> files;
  runtime::Runtime rt{runtime::Runtime::Options{.worker_threads = 1, .thread_name = "wav-test"}};
  std::shared_ptr<WriterStats> stats = std::make_shared<WriterStats>();
  std::shared_ptr<IntegrityMonitor> integrity = std::make_shared<IntegrityMonitor>(IntegrityConfig{});
  // The senders are optional so that a test can reset one and so close its channel, as a producer
  // or router that goes away would.
  std::optional<FrameSender> frames;
  std::optional<ControlSender> control;
  std::optional<runtime::oneshot::Sender<WavSpec>> spec;
  runtime::JoinHandle<WriterResult> task;
};

// Each sample differs from its neighbours by 0.00001, so a lost, repeated or swapped sample shows
// up when the file is compared with the input.
Frame ramp(std::size_t n, float start) {
  Frame frame(n);
  for (std::size_t i = 0; i < n; ++i) frame[i] = start + static_cast<float>(i) * 1e-5f;
  return frame;
}

TEST(WavWriter, CaptureEndsAsAFileEqualToItsInputReadableAfterEveryBatch) {
  // Created before the rig, so that the writer's first records are captured as well.
  testing::LogCapture logs("app::audio::record::consumers::wav_writer=info");
  WriterRig rig;
  rig.send_spec();
  std::vector<float> sent;
  for (int batch = 0; batch < 3; ++batch) {
    // 8 frames of 1,024 samples complete one batch of 8,192.
    for (int i = 0; i < 8; ++i) {
      // Starts are 1/32 apart while a frame of 1,024 samples spans only about 0.01, so no two
      // frames share a value and a frame out of place is noticed.
      Frame frame = ramp(1024, static_cast<float>(batch * 8 + i) / 32.0f - 0.5f);
      sent.insert(sent.end(), frame.begin(), frame.end());
      rig.send(std::move(frame));
    }
    // The file is read here with the writer still running and no Stop sent, which proves that it
    // is valid between batches and not just after the end.
    ASSERT_TRUE(rig.wait_for_samples(sent.size())) << "batch " << batch;
    auto growing = read_wav(rig.path());
    ASSERT_TRUE(growing);
    EXPECT_EQ(growing->samples, sent);
  }
  rig.stop();
  auto result = rig.result();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->samples_written, sent.size());
  EXPECT_EQ(result->write_errors, 0u);
  auto read = read_wav(rig.path());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->channels, 2);
  EXPECT_EQ(read->sample_rate, 48000);
  EXPECT_EQ(read->samples, sent);

  const std::string path = rig.path().string();
  // The whole list is compared, so an extra, missing or reordered info record fails the test. The
  // capacity of 16,384 is twice the default batch of 8,192.
  EXPECT_EQ(logs.messages_for(kWavWriterTarget),
            (std::vector<std::string>{
                "Consumer received WavSpec: WavSpec { channels: 2, sample_rate: 48000, "
                "bits_per_sample: 32, sample_format: Float }",
                "Wav file writing task started. Output: " + path + ", Buffer capacity: 16384 samples",
                "WAV writer received stop signal. Flushing and finalizing.",
                "Buffer usage stats - Reallocations: 0", "Processing remaining audio data...",
                "WAV file finalized successfully."}));
}

TEST(WavWriter, StopKeepsBufferedAndQueuedSamples) {
  {
    WriterRig rig;
    rig.send_spec();
    // 5,000 samples are fewer than a batch, so nothing is written yet. Once the peak buffer size
    // reaches 5,000 the frame has left the channel, and the Stop must save it from the buffer.
    Frame buffered = ramp(5000, 0.1f);
    rig.send(buffered);
    while (rig.stats->peak_buffer_samples.load() < 5000) std::this_thread::sleep_for(5ms);
    rig.stop();
    ASSERT_TRUE(rig.result());
    auto read = read_wav(rig.path());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->samples, buffered);
  }
  {
    // Frames queued behind a slow batch when Stop comes are drained into the last batch.
    WriterRig rig;
    rig.send_spec();
    // Holds up the write that the 9,000 samples start by passing the batch size of 8,192. The test
    // waits until that write has begun before it sends the three small frames, which then have to
    // queue.
    rig.files->stall_next_write();
    std::vector<float> sent = ramp(9000, 0.1f);
    rig.send(sent);
    while (rig.files->sample_writes() == 0) std::this_thread::sleep_for(5ms);
    for (int i = 0; i < 3; ++i) {
      Frame more = ramp(700, 0.2f + static_cast<float>(i) * 0.1f);
      sent.insert(sent.end(), more.begin(), more.end());
      rig.send(std::move(more));
    }
    // Stop goes out before the stalled write is released, so the writer meets it with 3 x 700
    // samples still queued. All 9,000 + 2,100 = 11,100 must reach the file.
    rig.stop();
    rig.files->release();
    auto result = rig.result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->samples_written, sent.size());
    auto read = read_wav(rig.path());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->samples, sent);
  }
}

TEST(WavWriter, OneSilentGapAddsOneHundredMillisecondsOnce) {
  struct Case {
    WavSpec spec;
    std::uint64_t chunk;
  };
  // The chunk is 100 ms over all channels: 48,000 x 2 / 10 = 9,600 samples for stereo and 44,100 /
  // 10 = 4,410 for mono.
  for (const Case& c : {Case{kStereo48k, 9600}, Case{{1, 44100, 32, WavSampleFormat::Float}, 4410}}) {
    CaptureConfig config;
    config.silence_timeout = 30ms;
    WriterRig rig(config);
    rig.send_spec(c.spec);
    Frame frame = ramp(8192, 0.3f);  // exactly one batch: the buffer is empty afterwards
    rig.send(frame);
    ASSERT_TRUE(rig.wait_for_samples(8192));
    std::this_thread::sleep_for(300ms);  // ten silence periods, one chunk
    rig.stop();
    auto result = rig.result();
    ASSERT_TRUE(result);
    auto read = read_wav(rig.path());
    ASSERT_TRUE(read);
    ASSERT_EQ(read->samples.size(), 8192 + c.chunk) << c.spec.sample_rate;
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), read->samples.begin()));
    EXPECT_TRUE(std::all_of(read->samples.begin() + 8192, read->samples.end(),
                            [](float s) { return s == 0.0f; }));
  }
}

// A source on virtual time, in 10 ms frames of 8 kHz mono; each sample tells the moment of
// source time it holds, so the file shows where any silence went.
constexpr WavSpec kMono8k{1, 8000, 32, WavSampleFormat::Float};
// 8,000 samples a second on one channel. A 10 ms frame is thus 80 samples, and the longest fill of
// 100 ms is 800.
constexpr std::size_t kSamplesPerMs = 8;

struct Delivery {
  int at_ms;  // when the writer can take it
  int from_ms;  // the source time it holds
  int to_ms;
};

// A source that delivers as it goes: each 10 ms at the end of those 10 ms.
std::vector<Delivery> in_time(int from_ms, int to_ms) {
  std::vector<Delivery> out;
  // in_time(0, 30) gives three deliveries: 0-10 at 10 ms, 10-20 at 20 ms and 20-30 at 30 ms.
  for (int t = from_ms + 10; t <= to_ms; t += 10) out.push_back({t, t - 10, t});
  return out;
}

// Audio held up and handed over at once, as a stalled sound server does.
std::vector<Delivery> at_once(int at_ms, int from_ms, int to_ms) {
  std::vector<Delivery> out;
  // The end is clipped to `to_ms`, so a span that is no multiple of 10 ms ends in a shorter frame
  // instead of running into the next delivery.
  for (int t = from_ms; t < to_ms; t += 10) out.push_back({at_ms, t, std::min(t + 10, to_ms)});
  return out;
}

// A block of audio handed over in one piece, as a source with long fragments does.
std::vector<Delivery> one_block(int at_ms, int from_ms, int to_ms) { return {{at_ms, from_ms, to_ms}}; }

// Parts are joined as given, without sorting. List them by delivery time, because the capture
// walks the list once and sleeps until each moment in turn.
std::vector<Delivery> joined(std::initializer_list<std::vector<Delivery>> parts) {
  std::vector<Delivery> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Frame heard(int from_ms, int to_ms) {
  Frame frame;
  for (std::size_t k = from_ms * kSamplesPerMs; k < to_ms * kSamplesPerMs; ++k) {
    // The value depends on source time, not on delivery: 1,000 ms starts at k = 8,000 with 0.081.
    // The offset of 0.001 keeps heard audio from ever being 0, so zeros in the file can only be
    // inserted silence.
    frame.push_back(0.001f + static_cast<float>(k) * 1e-5f);
  }
  return frame;
}

struct TimedCapture {
  std::vector<float> delivered;
  std::vector<float> file;
};

// Plays the deliveries to a writer on virtual time, sends Stop at `stop_ms` and returns both what
// was sent and what the file holds. Sleeps move the clock instead of taking real time, so a
// delivery 10 ms late is exactly that, however busy the machine is.
TimedCapture capture_on_virtual_time(const std::vector<Delivery>& deliveries, int stop_ms) {
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  testing::TempDir dir;
  const auto path = dir.path() / "out.wav";
  CaptureConfig config;
  config.silence_timeout = 200ms;
  config.batch_size = 800;  // a batch ends with every 100 ms: each quiet begins behind an empty buffer
  // Room for 1,024 frames is more than any case sends in all (180 at most), so try_send below
  // cannot find the channel full.
  auto [ftx, frx] = runtime::mpsc::channel<Frame>(1024);
  FrameSender frames = std::move(ftx);
  FrameReceiver frame_rx = std::move(frx);
  ControlSender control = runtime::broadcast::channel<ControlMessage>(kControlChannelCapacity).first;
  auto [stx, srx] = runtime::oneshot::channel<WavSpec>();
  runtime::oneshot::Sender<WavSpec> spec = std::move(stx);
  WavSpecReceiver spec_rx = std::move(srx);
  TimedCapture capture;
  rt.block_on([&]() -> boost::asio::awaitable<void> {
    auto writing = run_wav_writer(path.string(), config, std::move(frame_rx), control.subscribe(),
                                  std::make_shared<WriterStats>(),
                                  std::make_shared<IntegrityMonitor>(IntegrityConfig{}),
                                  std::move(spec_rx), local_wav_file_system());
    auto task = runtime::Runtime::current()->spawn(std::move(writing));
    // Taken just before the format is sent: all the times in a case count from here.
    const auto start = runtime::now();
    EXPECT_TRUE(spec.send(kMono8k));
    for (const Delivery& d : deliveries) {
      co_await runtime::sleep_until(start + std::chrono::milliseconds(d.at_ms));
      Frame frame = heard(d.from_ms, d.to_ms);
      capture.delivered.insert(capture.delivered.end(), frame.begin(), frame.end());
      EXPECT_TRUE(frames.try_send(std::move(frame)));
    }
    co_await runtime::sleep_until(start + std::chrono::milliseconds(stop_ms));
    (void)control.send(ControlMessage{ControlMessage::Stop{}});
    // Joined inside the coroutine, so the file is finalised before block_on returns and the file
    // is read back.
    auto ended = co_await task.join();
    EXPECT_TRUE(ended && *ended);
  });
  auto read = read_wav(path);
  EXPECT_TRUE(read);
  if (read) capture.file = std::move(read->samples);
  return capture;
}

// The delivered audio with `fill` zeros after the first `at` samples.
std::vector<float> with_silence(std::vector<float> samples, std::size_t at, std::size_t fill) {
  samples.insert(samples.begin() + static_cast<std::ptrdiff_t>(std::min(at, samples.size())), fill,
                 0.0f);
  return samples;
}

// Quiet for the silence time-out after 1 s of audio: only the time no audio covers in the end is
// filled (up to 100 ms); audio that was only late leaves the file as long as what was heard.
TEST(WavWriter, AQuietIsFilledOnlyWhereNoLateAudioCoversIt) {
  // Positions count delivered audio only. Zeros from earlier fills are added when the expected
  // file is built, so a case need not allow for them.
  struct Fill {
    std::size_t at;  // samples of audio before it
    std::size_t samples;
  };
  struct Case {
    const char* name;
    std::vector<Delivery> deliveries;
    int stop_ms;
    std::vector<Fill> fills;
  };
  // The fill is the quiet minus the late audio, at most 100 ms, placed where the quiet began. A
  // stall from 1,000 to 1,400 ms that returns only 350 ms of audio leaves 50 ms, or 400 zeros,
  // after sample 8,000. With nothing returned, the 400 ms are cut to 800 zeros. In the block case,
  // audio due at 600 ms comes at 610, which leaves 80 zeros after sample 2,400.
  const std::vector<Case> cases = {
      {"a stall, then its audio at once",
       joined({in_time(0, 1000), at_once(1400, 1000, 1400), in_time(1400, 1800)}),
       1800,
       {}},
      {"a stall whose audio trickles in over three reads",
       joined({in_time(0, 1000), at_once(1400, 1000, 1150), at_once(1420, 1150, 1300),
               at_once(1440, 1300, 1440), in_time(1440, 1800)}),
       1800,
       {}},
      {"a stall whose audio comes just before the stop",
       joined({in_time(0, 1000), at_once(1400, 1000, 1400)}),
       1400,
       {}},
      {"a stall that lost 50 ms of its audio",
       joined({in_time(0, 1000), at_once(1400, 1000, 1350), in_time(1400, 1800)}),
       1800,
       {{8000, 50 * kSamplesPerMs}}},
      {"a source that stopped for 400 ms", joined({in_time(0, 1000), in_time(1400, 1800)}), 1800,
       {{8000, 800}}},
      {"a source still stopped at the stop", in_time(0, 1000), 1500, {{8000, 800}}},
      // 300 ms blocks, alternately 10 ms late and early: only the first lateness is time no
      // audio covered; after it, an early block's lead covers the next late one.
      {"a source in blocks, each a little early or late",
       joined({in_time(0, 300), one_block(610, 300, 600), one_block(890, 600, 900),
               one_block(1210, 900, 1200), one_block(1490, 1200, 1500),
               one_block(1810, 1500, 1800)}),
       1850,
       {{2400, 10 * kSamplesPerMs}}},
      {"a source that stopped twice",
       joined({in_time(0, 1000), in_time(1400, 1500)}),
       2000,
       {{8000, 800}, {8800, 800}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TimedCapture capture = capture_on_virtual_time(c.deliveries, c.stop_ms);
    std::vector<float> expected = capture.delivered;
    std::size_t before = 0;
    for (const Fill& fill : c.fills) {
      // `before` shifts a fill past the zeros already inserted. In the source that stopped twice,
      // the second fill follows 8,800 samples of audio and so goes in at 8,800 + 800 = 9,600.
      expected = with_silence(std::move(expected), fill.at + before, fill.samples);
      before += fill.samples;
    }
    EXPECT_EQ(capture.file.size(), expected.size()) << "heard " << capture.delivered.size();
    // Compared inside EXPECT_TRUE so that a mismatch prints this sentence and not the contents of
    // two long vectors; the size check above gives the first clue.
    EXPECT_TRUE(capture.file == expected) << "the audio, with silence only where it is due";
  }
}

TEST(WavWriter, FailingBatchesEndWithTooManyWriteErrorsAndKeepTheLastGoodSizes) {
  testing::LogCapture logs("app::audio::record::consumers::wav_writer=info");
  WriterRig rig;
  rig.send_spec();
  Frame good = ramp(8192, 0.0f);
  rig.send(good);
  ASSERT_TRUE(rig.wait_for_samples(8192));
  // Far more failures than the test uses up, so no retry can succeed by chance.
  rig.files->fail_sample_writes(1000);
  for (int batch = 0; batch < 3; ++batch) rig.send(ramp(8192, 0.5f));
  auto result = rig.result();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), RecordError::Kind::TooManyWriteErrors);
  // Each failing batch uses its 4 attempts, so the count goes 4, 8, 12. The limit of 10 is passed
  // within the third batch, yet the count reads 12 and not 11, because the batch finishes its
  // attempts before the capture ends.
  EXPECT_EQ(result.error().debug(), "TooManyWriteErrors { count: 12, max: 10 }");
  EXPECT_EQ(rig.stats->write_errors.load(), 12u);
  auto read = read_wav(rig.path());
  ASSERT_TRUE(read);
  // The three failed batches leave no trace: the header still describes the 8,192 samples of the
  // last good one.
  EXPECT_EQ(read->samples, good);
  EXPECT_TRUE(logs.contains("WAV write error, retrying (3/3): IO error: injected failure"));
  EXPECT_TRUE(logs.contains("Write to wav file " + rig.path().string() +
                            " failed: WAV file operation error: IO error: injected failure"));
  EXPECT_FALSE(logs.contains("Buffer usage stats"));
}

// The size fields would wrap: the writer fills the file to the last whole frame that fits,
// finalises it and ends the capture with the error instead of writing on.
TEST(WavWriter, AFileAtItsSizeLimitEndsTheCaptureWithAFinalisedFile) {
  testing::LogCapture logs("app::audio::record::consumers::wav_writer=info");
  auto files = std::make_shared<FaultyWavFileSystem>();
  // The header plus 10,000 samples. The first batch fills 8,192 of them, so just 1,808 samples of
  // the second batch fit.
  files->set_max_file_bytes(68 + 4 * 10000);
  WriterRig rig(WriterRig::quiet_config(), files);
  rig.send_spec();
  std::vector<float> sent;
  for (int i = 0; i < 4; ++i) {  // the second batch of 8,192 passes the limit
    Frame frame = ramp(4096, static_cast<float>(i) / 8.0f);
    sent.insert(sent.end(), frame.begin(), frame.end());
    rig.send(std::move(frame));
  }
  // No Stop is sent: reaching the limit has to end the capture by itself.
  auto result = rig.result();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), RecordError::Kind::WavFileError);
  EXPECT_EQ(result.error().detail(), kWavSizeLimitText);
  EXPECT_EQ(rig.stats->samples_written.load(), 10000u);
  auto read = read_wav(rig.path());
  ASSERT_TRUE(read);
  sent.resize(10000);
  EXPECT_EQ(read->samples, sent);
  EXPECT_EQ(std::filesystem::file_size(rig.path()), 68u + 40000u);
  EXPECT_TRUE(logs.contains(rig.path().string() + ": " + std::string(kWavSizeLimitText)));
  EXPECT_TRUE(logs.contains("WAV file finalized successfully."));
}

TEST(WavWriter, AStalledWriteEndsTheCaptureWithWriteTimeout) {
  CaptureConfig config = WriterRig::quiet_config();
  config.write_timeout = 200ms;
  WriterRig rig(config);
  rig.send_spec();
  rig.files->stall_next_write();
  rig.send(ramp(8192, 0.0f));
  std::this_thread::sleep_for(400ms);
  // Later batches find the writer gone, without counting more errors.
  rig.send(ramp(8192, 0.0f));
  std::this_thread::sleep_for(50ms);
  rig.stop();
  auto result = rig.result();
  // Released only once the result is in, so the write is really still stuck while the writer gives
  // up on it, and before the rig is destroyed, so the run time does not shut down around a held
  // write.
  rig.files->release();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), RecordError::Kind::WriteTimeout);
  EXPECT_EQ(result.error().message(), "A write operation timed out: Write timed out while flushing to disk");
  // One error in all: the timed-out write is not tried again like a failed one, and the later
  // batch adds none.
  EXPECT_EQ(rig.stats->write_errors.load(), 1u);
}

TEST(WavWriter, RetriedBatchIsWrittenOnce) {
  WriterRig rig;
  rig.send_spec();
  // The first attempt breaks off with part of the batch written. The file must still equal the
  // frame, so the retry has to start at the batch's own beginning; appending would leave the
  // partial copy in front.
  rig.files->fail_part_way(3000);
  Frame frame = ramp(8192, 0.0f);
  rig.send(frame);
  rig.stop();
  auto result = rig.result();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->write_errors, 1u);
  auto read = read_wav(rig.path());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->samples, frame);
}

TEST(WavWriter, EndsWithoutAFileBeforeTheFormat) {
  {
    WriterRig rig;
    rig.stop();
    auto result = rig.result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->samples_written, 0u);
    EXPECT_FALSE(std::filesystem::exists(rig.path()));
  }
  {
    CaptureConfig config = WriterRig::quiet_config();
    // Even with auto_terminate off, a notice before the format makes the result a failure, where a
    // Stop alone gives a success.
    config.integrity.auto_terminate = false;
    WriterRig rig(config);
    rig.notice("too many drops");
    rig.stop();
    auto result = rig.result();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Data integrity severely compromised: too many drops");
    EXPECT_FALSE(std::filesystem::exists(rig.path()));
  }
  {
    WriterRig rig;
    rig.spec.reset();  // the producer gave up the hand-off
    auto result = rig.result();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Internal communication error: Producer failed to send WavSpec.");
  }
  {
    WriterRig rig;
    // Set before the format is sent, because its arrival is what makes the writer create the file.
    rig.files->fail_create(true);
    rig.send_spec();
    auto result = rig.result();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), RecordError::Kind::WavFileError);
  }
}

TEST(WavWriter, IntegrityNoticeWhileWritingFinalisesThenFails) {
  testing::LogCapture logs("app::audio::record::consumers::wav_writer=info");
  WriterRig rig;
  rig.send_spec();
  Frame frame = ramp(100, 0.0f);
  rig.send(frame);
  // Gives the writer time to take the frame. Its 100 samples are far below a batch, so they reach
  // the file only through the final flush that the notice sets off.
  std::this_thread::sleep_for(50ms);
  rig.notice("lost 3% of buffers");
  auto result = rig.result();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), RecordError::Kind::IntegrityFailure);
  auto read = read_wav(rig.path());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->samples, frame);
  EXPECT_TRUE(logs.contains("Auto-terminating writer task due to integrity failure: lost 3% of buffers"));
  EXPECT_TRUE(logs.contains("WAV file finalized successfully."));
}

TEST(WavWriter, EndsOnItsOwnOnceNoStopAndNoFrameCanCome) {
  CaptureConfig config;
  config.silence_timeout = 20ms;
  WriterRig rig(config);
  rig.send_spec();
  Frame frame = ramp(300, 0.0f);
  rig.send(frame);
  // Dropping both senders closes both channels. With neither a frame nor a Stop possible any more,
  // the writer must finish instead of waiting for ever, and must count this as a normal end.
  rig.frames.reset();
  rig.control.reset();
  auto result = rig.result();
  ASSERT_TRUE(result);
  auto read = read_wav(rig.path());
  ASSERT_TRUE(read);
  // Only the first 300 samples are compared, since the 20 ms time-out may have put silence behind
  // them.
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), read->samples.begin()));
}

TEST(WavWriter, GrowingTheBatchBufferIsCountedAndLogged) {
  // Captured from warnings up, so that the info records stay out and the growth records are the
  // only ones expected.
  testing::LogCapture logs("app::audio::record::consumers::wav_writer=warn");
  CaptureConfig config = WriterRig::quiet_config();
  config.batch_size = 1u << 20;  // never reached: only growth matters here
  config.max_buffer_size = 1u << 22;
  WriterRig rig(config);
  rig.send_spec();
  const std::uint64_t capacity = wav_batch_capacity(config);
  // One sample more than the buffer holds, which forces the first growth; the next frame is large
  // enough to force another.
  rig.send(Frame(capacity + 1, 0.0f));
  rig.send(Frame(capacity * 2, 0.0f));
  rig.stop();
  ASSERT_TRUE(rig.result());
  const auto messages = logs.messages_for(kWavWriterTarget);
  ASSERT_EQ(messages.size(), 2u);
  // The capacity after a growth is chosen by the standard library's vector, so the check stops
  // before that number.
  EXPECT_TRUE(messages[0].starts_with("Write buffer reallocated (1 time(s)), current capacity: "));
  EXPECT_TRUE(messages[1].starts_with("Write buffer reallocated (2 time(s)), current capacity: "));
}

TEST(WavWriter, BatchCapacityIsAPowerOfTwoWithinTheLimits) {
  CaptureConfig config;
  // Twice 8,192 is already a power of two. Below, 100 doubles to 200 and is raised to 4,096, and
  // 5,000 doubles to 10,000 and rounds up to 16,384. The largest buffer allowed is applied last,
  // so a limit of 6,000 gives 6,000 although that is no power of two.
  EXPECT_EQ(wav_batch_capacity(config), 16384u);
  config.batch_size = 100;
  EXPECT_EQ(wav_batch_capacity(config), 4096u);
  config.batch_size = 5000;
  EXPECT_EQ(wav_batch_capacity(config), 16384u);
  config.max_buffer_size = 6000;
  EXPECT_EQ(wav_batch_capacity(config), 6000u);
}

}  // namespace
}  // namespace tavio::app::audio
