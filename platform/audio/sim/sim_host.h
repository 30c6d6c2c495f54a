#pragma once
// Simulated audio host: scripted devices and streams that need no sound server.
//
// Devices are scripted (names or name failures, configurations or their failures, build/play/
// pause failures per sample format). Streams keep the real contract: each runs its callbacks
// on a thread of its own. Audio reaches them when a test calls pump() (deterministic) or, in
// real time, from a clock thread started with feed_in_real_time(). An output device carries a
// playback bus: what its output streams render plus its scripted source is what loopback
// streams on it capture.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/audio/host.h"
#include "platform/audio/sim/signal_source.h"

namespace tavio::platform::audio::sim {

class SimStream;

class SimDevice final : public Device, public std::enable_shared_from_this<SimDevice> {
 public:
  SimDevice(DataFlow flow, std::string name, SupportedStreamConfig default_config);
  ~SimDevice() override;

  // Scripting.
  void set_name(std::expected<std::string, AudioError> name);
  void set_default_config(std::expected<SupportedStreamConfig, AudioError> config);
  void set_supported_configs(std::expected<std::vector<SupportedConfigRange>, AudioError> ranges);
  void fail_build(SampleFormat format, AudioError error);
  void fail_play(SampleFormat format, AudioError error);
  void fail_pause(SampleFormat format, AudioError error);
  void set_source(std::shared_ptr<SignalSource> source);

  // Driving. pump() returns once every playing stream's callback has seen the frames.
  void pump(std::uint32_t frames);
  void inject_error(const AudioError& error);
  // Unplugging reports device_not_available to every live stream; their play/pause fail from
  // then on, and new builds fail until replug().
  void unplug();
  void replug();
  bool plugged() const;
  std::size_t live_stream_count() const;
  std::size_t playing_stream_count() const;
  void feed_in_real_time(std::chrono::milliseconds period);
  void stop_real_time();

  // Device.
  DataFlow data_flow() const override { return flow_; }
  std::expected<std::string, AudioError> name() const override;
  std::expected<SupportedStreamConfig, AudioError> default_input_config() const override;
  std::expected<SupportedStreamConfig, AudioError> default_output_config() const override;
  std::expected<std::vector<SupportedConfigRange>, AudioError> supported_input_configs()
      const override;
  std::expected<std::vector<SupportedConfigRange>, AudioError> supported_output_configs()
      const override;
  std::expected<std::unique_ptr<Stream>, AudioError> build_input_stream_raw(
      const StreamConfig& config, SampleFormat format, InputDataCallback data_callback,
      StreamErrorCallback error_callback) override;
  std::expected<std::unique_ptr<Stream>, AudioError> build_output_stream_raw(
      const StreamConfig& config, SampleFormat format, OutputDataCallback data_callback,
      StreamErrorCallback error_callback) override;

 private:
  friend class SimStream;
  void attach(SimStream* stream);
  void detach(SimStream* stream);
  std::expected<void, AudioError> check_transition(SampleFormat format, bool play) const;
  void pump_each(const std::function<std::uint32_t(std::uint32_t rate)>& frames_for);

  const DataFlow flow_;
  std::mutex pump_mu_;  // one pump at a time (tests and the real-time clock)
  mutable std::mutex mu_;  // guards everything below
  std::expected<std::string, AudioError> name_;
  std::expected<SupportedStreamConfig, AudioError> default_config_;
  std::expected<std::vector<SupportedConfigRange>, AudioError> supported_;
  std::map<SampleFormat, AudioError> build_failures_;
  std::map<SampleFormat, AudioError> play_failures_;
  std::map<SampleFormat, AudioError> pause_failures_;
  std::shared_ptr<SignalSource> source_;
  bool plugged_ = true;
  std::vector<SimStream*> streams_;

  std::mutex clock_mu_;
  std::condition_variable clock_cv_;
  bool clock_stop_ = false;
  std::thread clock_;
};

class SimHost final : public Host {
 public:
  static SupportedStreamConfig default_config() {
    return {2, 48000, SupportedBufferSize::unknown(), SampleFormat::F32};
  }

  std::shared_ptr<SimDevice> add_input_device(std::string name,
                                              SupportedStreamConfig config = default_config());
  std::shared_ptr<SimDevice> add_output_device(std::string name,
                                               SupportedStreamConfig config = default_config());
  // Unplugs the device and drops it from the host.
  void remove_device(const std::shared_ptr<SimDevice>& device);
  // Reorders the listing; devices not named keep their relative order after the named ones.
  void set_device_order(const std::vector<std::shared_ptr<SimDevice>>& order);
  void set_default_input(std::shared_ptr<SimDevice> device);
  void set_default_output(std::shared_ptr<SimDevice> device);
  void fail_input_listing(std::optional<AudioError> error);
  void fail_output_listing(std::optional<AudioError> error);

  std::string id() const override { return "Sim"; }
  std::expected<std::vector<DevicePtr>, AudioError> devices() override;
  std::expected<std::vector<DevicePtr>, AudioError> input_devices() override;
  std::expected<std::vector<DevicePtr>, AudioError> output_devices() override;
  DevicePtr default_input_device() override;
  DevicePtr default_output_device() override;

 private:
  std::vector<DevicePtr> listed(std::optional<DataFlow> flow) const;

  mutable std::mutex mu_;
  std::vector<std::shared_ptr<SimDevice>> devices_;
  std::shared_ptr<SimDevice> default_input_;
  std::shared_ptr<SimDevice> default_output_;
  std::optional<AudioError> input_listing_failure_;
  std::optional<AudioError> output_listing_failure_;
};

}  // namespace tavio::platform::audio::sim
