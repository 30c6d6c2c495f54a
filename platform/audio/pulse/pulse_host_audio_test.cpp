/*
 * Runs the PulseAudio host against a private server with real streams. The fixture loads a test
 * speaker and microphone, and the tests find them by description, open streams with capture_f32
 * and let a Player feed a tone into a sink. The stream callbacks fill a shared Capture under its
 * mutex and signal its condition variable, on which the test body waits. Buffer sizes, tone power,
 * errors and the server's own client lists then show whether the streams behaved.
 */
#include "platform/audio/pulse/pulse_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>
#include <mutex>

#include "platform/audio/pulse/test_server_tools.h"

namespace tavio::platform::audio::pulse {
namespace {

namespace tools = test_tools;
using namespace std::chrono_literals;

// The process id keeps names apart when several test processes run at the same time. Within one
// process the same base gives the same name, which lets a test build it again for a lookup.
std::string unique(const std::string& base) { return base + std::to_string(::getpid()); }

// Null stands for a failed listing as well as for a missing device. A device whose name() fails
// matches nothing.
DevicePtr find(const std::expected<std::vector<DevicePtr>, AudioError>& devices,
               const std::string& name) {
  if (!devices) return nullptr;
  for (const auto& d : *devices) {
    if (d->name() == name) return d;
  }
  return nullptr;
}

// Mono float frames captured by one stream, and its errors, with a way to wait for them.
struct Capture {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<float> mono;
  std::vector<std::size_t> buffer_frames;  // of each callback
  std::vector<AudioError> errors;
  std::uint16_t channels = 2;

  // The predicate runs with mu held, so it may read the fields directly but must not lock mu
  // itself. The result is false if it still doesn't hold when the limit runs out.
  template <typename Pred>
  bool wait(Pred pred, std::chrono::seconds limit = 10s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return pred(*this); });
  }
};

// Opens an F32 input stream at 48000 Hz that feeds c. Both callbacks hold a shared_ptr to c, so it
// lives at least as long as they do. The stream comes back not yet playing; the tests call play()
// themselves.
std::expected<std::unique_ptr<Stream>, AudioError> capture_f32(Device& device,
                                                               const std::shared_ptr<Capture>& c) {
  return build_input_stream<float>(
      device, StreamConfig{c->channels, 48000, BufferSize::host_default()},
      [c](std::span<const float> data) {
        std::lock_guard lock(c->mu);
        c->buffer_frames.push_back(data.size() / c->channels);
        // Keeps the first channel of each frame: with two channels, 960 samples add 480 values.
        // The bound leaves out an incomplete frame at the end.
        for (std::size_t i = 0; i + c->channels <= data.size(); i += c->channels) {
          c->mono.push_back(data[i]);
        }
        c->cv.notify_all();
      },
      [c](AudioError e) {
        std::lock_guard lock(c->mu);
        c->errors.push_back(std::move(e));
        c->cv.notify_all();
      });
}

class PulseServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body doesn't run, so the tests may use devices_
    // and host_ without checking them.
    if (!tools::private_server_available()) GTEST_SKIP() << "no private PulseAudio daemon";
    devices_ = std::make_unique<tools::TestDevices>("Tavio");
    ASSERT_TRUE(devices_->loaded());
    host_ = make_pulse_host();
  }

  std::string speaker_description() const { return devices_->speaker_description(); }
  std::string mic_description() const { return devices_->mic_description(); }

  std::unique_ptr<tools::TestDevices> devices_;
  std::shared_ptr<Host> host_;
};

TEST_F(PulseServer, DevicesCarryTheirDescriptionsAndTheServersDefaults) {
  EXPECT_EQ(host_->id(), "PulseAudio");
  auto inputs = host_->input_devices();
  ASSERT_TRUE(inputs);
  ASSERT_TRUE(find(inputs, mic_description()));
  for (const auto& d : *inputs) EXPECT_EQ(d->data_flow(), DataFlow::capture);
  EXPECT_FALSE(find(inputs, "Monitor of " + speaker_description()));  // monitors are no inputs
  auto outputs = host_->output_devices();
  ASSERT_TRUE(find(outputs, speaker_description()));
  // Other tests load and unload devices meanwhile: only ours are certain.
  auto all = host_->devices();
  EXPECT_TRUE(find(all, speaker_description()) && find(all, mic_description()));

  // The defaults belong to the whole server, so the lock is held from before the first change to
  // the end of the test.
  tools::ServerDefaultsLock defaults_lock;

  ASSERT_TRUE(tools::run("pactl set-default-sink " + devices_->speaker_sink()));
  ASSERT_TRUE(tools::run("pactl set-default-source " + devices_->mic_source()));
  ASSERT_TRUE(host_->default_output_device());
  EXPECT_EQ(host_->default_output_device()->name(), speaker_description());
  ASSERT_TRUE(host_->default_input_device());
  EXPECT_EQ(host_->default_input_device()->name(), mic_description());

  // The same host must now give another answer, which shows that the default is asked for at each
  // call and not remembered.
  ASSERT_TRUE(tools::run("pactl set-default-sink tavio_null"));
  auto now = host_->default_output_device();
  ASSERT_TRUE(now);
  EXPECT_NE(now->name(), speaker_description());

  // The microphone is a capture device, so the output side gives an error for the default config
  // but an empty list for the supported ones.
  auto mic = find(inputs, mic_description());
  EXPECT_EQ(mic->default_output_config().error().kind(), AudioError::Kind::stream_type_not_supported);
  EXPECT_TRUE(mic->supported_output_configs()->empty());
  auto config = mic->default_input_config();
  ASSERT_TRUE(config);
  EXPECT_GT(config->channels, 0);
}

TEST_F(PulseServer, FormatsTheServerLacksFailToBuild) {
  auto mic = find(host_->input_devices(), mic_description());
  ASSERT_TRUE(mic);
  // None of these formats is among those the host offers. The failure has to come when the stream
  // is built, not later through the error callback.
  for (SampleFormat f : {SampleFormat::I8, SampleFormat::I64, SampleFormat::U16,
                         SampleFormat::U32, SampleFormat::U64, SampleFormat::F64}) {
    auto stream = mic->build_input_stream_raw({1, 48000, {}}, f, [](const InputBuffer&) {},
                                              [](AudioError) {});
    ASSERT_FALSE(stream) << sample_format_name(f);
    EXPECT_EQ(stream.error().kind(), AudioError::Kind::stream_config_not_supported);
  }
  // The 24-bit format is offered, so the typed builder must succeed with the same channel count
  // and rate.
  auto i24 = build_input_stream<I24>(*mic, {1, 48000, {}}, [](std::span<const I24>) {},
                                     [](AudioError) {});
  EXPECT_TRUE(i24);
}

TEST_F(PulseServer, LoopbackRecordsWhatAPlayerPlays) {
  const auto tone_file = std::filesystem::temp_directory_path() / (unique("tavio_tone_") + ".wav");
  tools::write_tone(tone_file, 1000, 20);
  auto speaker = find(host_->output_devices(), speaker_description());
  ASSERT_TRUE(speaker);
  auto capture = std::make_shared<Capture>();
  auto stream = capture_f32(*speaker, capture);
  ASSERT_TRUE(stream) << stream.error().message();
  // Recording starts before the player does, which is why the first frames are silence and the
  // wait below looks at the newest ones.
  ASSERT_TRUE((*stream)->play());
  tools::Player player(tone_file, devices_->speaker_sink());
  ASSERT_GT(player.pid(), 0);
  // Wait until half a second of the tone is in: the stream starts with silence.
  const bool heard = capture->wait([](Capture& c) {
    // A full second at 48000 Hz. It also guarantees that the 24000 values taken from the end
    // exist.
    if (c.mono.size() < 48000) return false;
    std::vector<float> tail(c.mono.end() - 24000, c.mono.end());
    return tools::tone_power(tail, 1000, 48000) > 0.01;
  });
  // Player, stream and file are cleared away before the result is asserted, so a failed wait
  // leaves nothing running. With the stream gone, the code below reads capture without its lock.
  player.stop();
  stream->reset();
  std::filesystem::remove(tone_file);
  ASSERT_TRUE(heard);
  std::vector<float> tail(capture->mono.end() - 24000, capture->mono.end());
  // Loudness alone would also pass for noise; a hundred times more power at 1000 Hz than at 3000
  // Hz shows that it is the tone.
  EXPECT_GT(tools::tone_power(tail, 1000, 48000), 100 * tools::tone_power(tail, 3000, 48000));
  EXPECT_TRUE(capture->errors.empty());
  // The server hands over 30 ms at a time; the callback still sees 10 ms buffers.
  auto sizes = capture->buffer_frames;
  // The median is checked, not each size, so a few odd buffers don't fail the test. At 48000 Hz,
  // 10 ms are 480 frames.
  std::nth_element(sizes.begin(), sizes.begin() + sizes.size() / 2, sizes.end());
  EXPECT_EQ(sizes[sizes.size() / 2], 480u);
}

// The microphone's source pushes its audio in scraps of a millisecond or two; the callback gets
// them joined into 10 ms buffers (or one piece for a burst past 40 ms), and a pause hands over
// the shorter rest, after which nothing more comes.
TEST_F(PulseServer, ScrapsFromTheServerReachTheCallbackAsWholeSlices) {
  const auto tone_file = std::filesystem::temp_directory_path() / (unique("tavio_scraps_") + ".wav");
  tools::write_tone(tone_file, 1000, 20);
  auto mic = find(host_->input_devices(), mic_description());
  ASSERT_TRUE(mic);
  auto capture = std::make_shared<Capture>();
  auto stream = capture_f32(*mic, capture);
  ASSERT_TRUE(stream) << stream.error().message();
  ASSERT_TRUE((*stream)->play());
  // What is played into the feed sink comes out of the test microphone.
  tools::Player player(tone_file, devices_->feed_sink());
  ASSERT_GT(player.pid(), 0);
  ASSERT_TRUE(capture->wait([](Capture& c) { return c.mono.size() >= 48000; }));
  // pause() may still hand over a last short buffer, so the sizes are copied after it returns.
  // From then on the count must not change.
  ASSERT_TRUE((*stream)->pause());
  std::vector<std::size_t> sizes;
  {
    std::lock_guard lock(capture->mu);
    sizes = capture->buffer_frames;
  }
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard lock(capture->mu);
    EXPECT_EQ(capture->buffer_frames.size(), sizes.size()) << "audio came after the pause";
  }
  player.stop();
  stream->reset();
  std::filesystem::remove(tone_file);
  // With fewer than two buffers the loop below, which leaves out the last, would check nothing.
  ASSERT_GE(sizes.size(), 2u);
  // The last buffer may be the rest the pause handed over.
  std::size_t odd = 0;
  std::string seen;
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
    // At 48000 Hz, 480 frames are one 10 ms slice and 1920 are 40 ms. A buffer of 96 frames counts
    // as odd; one of 2400 passes as a burst.
    if (sizes[i] != 480 && sizes[i] <= 1920) ++odd;
    // The first 40 sizes are enough for the failure message.
    if (i < 40) seen += std::to_string(sizes[i]) + " ";
  }
  EXPECT_EQ(odd, 0u) << "buffer sizes (frames): " << seen;
  EXPECT_TRUE(capture->errors.empty());
}

// The client index of every record stream on `source` (a name), from the server's own lists.
std::vector<std::string> record_clients_on(const std::string& source) {
  std::string source_index;
  for (const auto& line : tools::lines(tools::run("pactl list sources short").value_or(""))) {
    auto fields = tools::fields(line);
    // In the short source list the first field is the index and the second the name. Record
    // streams refer to their source by index, so the name has to be translated first.
    if (fields.size() > 1 && fields[1] == source) source_index = fields[0];
  }
  std::vector<std::string> clients;
  for (const auto& line :
       tools::lines(tools::run("pactl list source-outputs short").value_or(""))) {
    auto fields = tools::fields(line);
    // Here the second field is the source's index and the third the client that owns the stream.
    if (fields.size() > 2 && fields[1] == source_index) clients.push_back(fields[2]);
  }
  return clients;
}

// Follows the shared record connection through its life: two streams on different devices use it,
// one leaves, the other leaves, and a later stream gets a new one. The client index in the
// server's lists tells which connection a stream belongs to.
TEST_F(PulseServer, RecordStreamsShareOneConnectionThatOutlivesEachOfThem) {
  const auto tone_file = std::filesystem::temp_directory_path() / (unique("tavio_both_") + ".wav");
  tools::write_tone(tone_file, 1000, 20);
  auto speaker = find(host_->output_devices(), speaker_description());
  auto mic = find(host_->input_devices(), mic_description());
  ASSERT_TRUE(speaker && mic);
  auto from_speaker = std::make_shared<Capture>();
  auto from_mic = std::make_shared<Capture>();
  auto speaker_stream = capture_f32(*speaker, from_speaker);
  auto mic_stream = capture_f32(*mic, from_mic);
  ASSERT_TRUE(speaker_stream && mic_stream);
  ASSERT_TRUE((*speaker_stream)->play());
  ASSERT_TRUE((*mic_stream)->play());
  tools::Player to_speaker(tone_file, devices_->speaker_sink());
  tools::Player to_mic(tone_file, devices_->feed_sink());

  // The monitor source of a sink bears the sink's name with .monitor added.
  const auto speaker_clients = record_clients_on(devices_->speaker_sink() + ".monitor");
  const auto mic_clients = record_clients_on(devices_->mic_source());
  ASSERT_EQ(speaker_clients.size(), 1u);
  ASSERT_EQ(mic_clients.size(), 1u);
  // Equal client indexes mean that both streams run over one connection.
  EXPECT_EQ(speaker_clients[0], mic_clients[0]);

  // Half a second more than `from`.
  const auto grows = [](std::size_t from) {
    // The starting length is bound here because mono only grows: a fixed target could already be
    // met by audio from before the step under test.
    return [from](Capture& now) { return now.mono.size() >= from + 24000; };
  };
  ASSERT_TRUE(from_mic->wait(grows(0)));
  // The microphone's stream goes; the speaker's keeps its connection and its audio.
  mic_stream->reset();
  // Read after the microphone's stream is gone, so the wait below can be met only by audio that
  // arrived later.
  std::size_t had = 0;
  {
    std::lock_guard lock(from_speaker->mu);
    had = from_speaker->mono.size();
  }
  EXPECT_TRUE(from_speaker->wait(grows(had)));
  EXPECT_EQ(record_clients_on(devices_->speaker_sink() + ".monitor"), speaker_clients);
  speaker_stream->reset();
  // The host and its devices still exist at this point, so it is the streams that keep the
  // connection open.
  EXPECT_TRUE(record_clients_on(devices_->speaker_sink() + ".monitor").empty());

  // With every stream gone the connection went too; the next stream makes a new one.
  auto again = std::make_shared<Capture>();
  auto again_stream = capture_f32(*mic, again);
  ASSERT_TRUE(again_stream);
  ASSERT_TRUE((*again_stream)->play());
  EXPECT_TRUE(again->wait(grows(0)));
  const auto again_clients = record_clients_on(devices_->mic_source());
  ASSERT_EQ(again_clients.size(), 1u);
  // A different index shows that the connection was made anew.
  EXPECT_NE(again_clients[0], mic_clients[0]);
  again_stream->reset();
  to_speaker.stop();
  to_mic.stop();
  std::filesystem::remove(tone_file);
  EXPECT_TRUE(from_speaker->errors.empty() && from_mic->errors.empty() && again->errors.empty());
}

TEST_F(PulseServer, RemovingTheDeviceDuringCaptureReportsItGone) {
  // The test loads a sink of its own, so that unloading it leaves the fixture's speaker and
  // microphone alone.
  auto loopback_module = std::make_unique<tools::LoadedModule>(
      "module-null-sink sink_name=" + unique("tavio_gone_") +
      " sink_properties=device.description=" + unique("TavioGone"));
  ASSERT_TRUE(loopback_module->loaded());
  auto device = find(host_->output_devices(), unique("TavioGone"));
  ASSERT_TRUE(device);
  auto capture = std::make_shared<Capture>();
  auto stream = capture_f32(*device, capture);
  ASSERT_TRUE(stream);
  ASSERT_TRUE((*stream)->play());
  // Taking the sink away removes its monitor source too, the one being recorded.
  loopback_module->unload();
  ASSERT_TRUE(capture->wait([](Capture& c) { return !c.errors.empty(); }));
  EXPECT_EQ(capture->errors[0].message(),
            "The requested device is no longer available. For example, it has been unplugged.");
  // After the loss was reported through the callback, the stream still exists and play() has to
  // return an error, with a text of its own.
  auto played = (*stream)->play();
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error().message(),
            "the device associated with the stream is no longer available");
  EXPECT_FALSE(find(host_->output_devices(), unique("TavioGone")));
  // The device object was listed before the removal and still holds the old names, so the failure
  // comes from opening the stream.
  auto rebuilt = capture_f32(*device, std::make_shared<Capture>());
  ASSERT_FALSE(rebuilt);
  EXPECT_EQ(rebuilt.error().kind(), AudioError::Kind::device_not_available);
}

TEST_F(PulseServer, SilenceOutputStreamPlays) {
  auto speaker = find(host_->output_devices(), speaker_description());
  ASSERT_TRUE(speaker);
  // The callback shares ownership of the counter, which is atomic because the test reads it while
  // the stream may be adding to it.
  auto requests = std::make_shared<std::atomic<int>>(0);
  auto stream = build_output_stream<float>(
      *speaker, {2, 48000, {}},
      [requests](std::span<float> out) {
        for (float& v : out) v = 0.0f;
        ++*requests;
      },
      [](AudioError) {});
  ASSERT_TRUE(stream);
  ASSERT_TRUE((*stream)->play());
  // Polls until three buffers were asked for; more than one shows that playback keeps going. The
  // deadline turns a stalled stream into a failed check, not a hang.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (requests->load() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(requests->load(), 3);
  ASSERT_TRUE((*stream)->pause());
}

}  // namespace
}  // namespace tavio::platform::audio::pulse
