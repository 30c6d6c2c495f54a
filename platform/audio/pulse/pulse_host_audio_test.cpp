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

std::string unique(const std::string& base) { return base + std::to_string(::getpid()); }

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

  template <typename Pred>
  bool wait(Pred pred, std::chrono::seconds limit = 10s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return pred(*this); });
  }
};

std::expected<std::unique_ptr<Stream>, AudioError> capture_f32(Device& device,
                                                               const std::shared_ptr<Capture>& c) {
  return build_input_stream<float>(
      device, StreamConfig{c->channels, 48000, BufferSize::host_default()},
      [c](std::span<const float> data) {
        std::lock_guard lock(c->mu);
        c->buffer_frames.push_back(data.size() / c->channels);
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

  tools::ServerDefaultsLock defaults_lock;

  ASSERT_TRUE(tools::run("pactl set-default-sink " + devices_->speaker_sink()));
  ASSERT_TRUE(tools::run("pactl set-default-source " + devices_->mic_source()));
  ASSERT_TRUE(host_->default_output_device());
  EXPECT_EQ(host_->default_output_device()->name(), speaker_description());
  ASSERT_TRUE(host_->default_input_device());
  EXPECT_EQ(host_->default_input_device()->name(), mic_description());

  ASSERT_TRUE(tools::run("pactl set-default-sink tavio_null"));
  auto now = host_->default_output_device();
  ASSERT_TRUE(now);
  EXPECT_NE(now->name(), speaker_description());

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
  for (SampleFormat f : {SampleFormat::I8, SampleFormat::I64, SampleFormat::U16,
                         SampleFormat::U32, SampleFormat::U64, SampleFormat::F64}) {
    auto stream = mic->build_input_stream_raw({1, 48000, {}}, f, [](const InputBuffer&) {},
                                              [](AudioError) {});
    ASSERT_FALSE(stream) << sample_format_name(f);
    EXPECT_EQ(stream.error().kind(), AudioError::Kind::stream_config_not_supported);
  }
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
  ASSERT_TRUE((*stream)->play());
  tools::Player player(tone_file, devices_->speaker_sink());
  ASSERT_GT(player.pid(), 0);
  // Wait until half a second of the tone is in: the stream starts with silence.
  const bool heard = capture->wait([](Capture& c) {
    if (c.mono.size() < 48000) return false;
    std::vector<float> tail(c.mono.end() - 24000, c.mono.end());
    return tools::tone_power(tail, 1000, 48000) > 0.01;
  });
  player.stop();
  stream->reset();
  std::filesystem::remove(tone_file);
  ASSERT_TRUE(heard);
  std::vector<float> tail(capture->mono.end() - 24000, capture->mono.end());
  EXPECT_GT(tools::tone_power(tail, 1000, 48000), 100 * tools::tone_power(tail, 3000, 48000));
  EXPECT_TRUE(capture->errors.empty());
  // The server hands over 30 ms at a time; the callback still sees 10 ms buffers.
  auto sizes = capture->buffer_frames;
  std::nth_element(sizes.begin(), sizes.begin() + sizes.size() / 2, sizes.end());
  EXPECT_EQ(sizes[sizes.size() / 2], 480u);
}

TEST_F(PulseServer, RemovingTheDeviceDuringCaptureReportsItGone) {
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
  loopback_module->unload();
  ASSERT_TRUE(capture->wait([](Capture& c) { return !c.errors.empty(); }));
  EXPECT_EQ(capture->errors[0].message(),
            "The requested device is no longer available. For example, it has been unplugged.");
  auto played = (*stream)->play();
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error().message(),
            "the device associated with the stream is no longer available");
  EXPECT_FALSE(find(host_->output_devices(), unique("TavioGone")));
  auto rebuilt = capture_f32(*device, std::make_shared<Capture>());
  ASSERT_FALSE(rebuilt);
  EXPECT_EQ(rebuilt.error().kind(), AudioError::Kind::device_not_available);
}

TEST_F(PulseServer, SilenceOutputStreamPlays) {
  auto speaker = find(host_->output_devices(), speaker_description());
  ASSERT_TRUE(speaker);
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
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (requests->load() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(requests->load(), 3);
  ASSERT_TRUE((*stream)->pause());
}

}  // namespace
}  // namespace tavio::platform::audio::pulse
