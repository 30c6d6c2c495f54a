/*
 * Holds scripted devices and moves audio through the streams built on them. Setters store a value
 * or an error under the device's `mu_`, and the Device queries and builds hand it back. `pump()`
 * and the real-time clock both end in `pump_each()`, which renders the playing output streams,
 * sums them, and adds that sum to the source for the capture streams. The host keeps the device
 * list and the defaults and hides devices that are unplugged. Locks nest in a fixed order:
 * `pump_mu_` before a device's `mu_`, and the host's `mu_` before a device's `mu_`.
 */
#include "platform/audio/sim/sim_host.h"

#include <algorithm>

#include "platform/audio/sim/sim_stream.h"

namespace tavio::platform::audio::sim {

// The supported list starts as one range made from the default configuration, with its rate as
// both minimum and maximum: a 48000 Hz default supports 48000 to 48000.
SimDevice::SimDevice(DataFlow flow, std::string name, SupportedStreamConfig default_config)
    : flow_(flow),
      name_(std::move(name)),
      default_config_(default_config),
      supported_(std::vector<SupportedConfigRange>{
          {default_config.channels, default_config.sample_rate, default_config.sample_rate,
           default_config.buffer_size, default_config.sample_format}}),
      source_(silence()) {}

// The clock thread uses a raw `this`, so it has to be joined before the members go; destroying a
// joinable std::thread would also end the process.
SimDevice::~SimDevice() { stop_real_time(); }

void SimDevice::set_name(std::expected<std::string, AudioError> name) {
  std::lock_guard lock(mu_);
  name_ = std::move(name);
}

void SimDevice::set_default_config(std::expected<SupportedStreamConfig, AudioError> config) {
  std::lock_guard lock(mu_);
  default_config_ = std::move(config);
}

void SimDevice::set_supported_configs(
    std::expected<std::vector<SupportedConfigRange>, AudioError> ranges) {
  std::lock_guard lock(mu_);
  supported_ = std::move(ranges);
}

// A second call for the same format replaces the error. Builds look the entry up without erasing
// it, so the failure repeats on later builds.
void SimDevice::fail_build(SampleFormat format, AudioError error) {
  std::lock_guard lock(mu_);
  build_failures_.insert_or_assign(format, std::move(error));
}

void SimDevice::fail_play(SampleFormat format, AudioError error) {
  std::lock_guard lock(mu_);
  play_failures_.insert_or_assign(format, std::move(error));
}

void SimDevice::fail_pause(SampleFormat format, AudioError error) {
  std::lock_guard lock(mu_);
  pause_failures_.insert_or_assign(format, std::move(error));
}

// A null source selects silence, which keeps `source_` usable for `pump_each()`, where it is
// dereferenced without a check.
void SimDevice::set_source(std::shared_ptr<SignalSource> source) {
  std::lock_guard lock(mu_);
  source_ = source ? std::move(source) : silence();
}

std::expected<std::string, AudioError> SimDevice::name() const {
  std::lock_guard lock(mu_);
  return name_;
}

std::expected<SupportedStreamConfig, AudioError> SimDevice::default_input_config() const {
  // `flow_` is const, so it can be read before the lock is taken.
  if (flow_ != DataFlow::capture) return std::unexpected(AudioError::stream_type_not_supported());
  std::lock_guard lock(mu_);
  return default_config_;
}

std::expected<SupportedStreamConfig, AudioError> SimDevice::default_output_config() const {
  if (flow_ != DataFlow::render) return std::unexpected(AudioError::stream_type_not_supported());
  std::lock_guard lock(mu_);
  return default_config_;
}

std::expected<std::vector<SupportedConfigRange>, AudioError> SimDevice::supported_input_configs()
    const {
  // The wrong direction gives an empty list here, while the default configuration queries give an
  // error.
  if (flow_ != DataFlow::capture) return std::vector<SupportedConfigRange>{};
  std::lock_guard lock(mu_);
  return supported_;
}

std::expected<std::vector<SupportedConfigRange>, AudioError> SimDevice::supported_output_configs()
    const {
  if (flow_ != DataFlow::render) return std::vector<SupportedConfigRange>{};
  std::lock_guard lock(mu_);
  return supported_;
}

// The flow is not checked, because an input stream on a render device is a loopback stream. Errors
// have a fixed precedence: unplugged, then the scripted failure, then zero channels.
std::expected<std::unique_ptr<Stream>, AudioError> SimDevice::build_input_stream_raw(
    const StreamConfig& config, SampleFormat format, InputDataCallback data_callback,
    StreamErrorCallback error_callback) {
  {
    std::lock_guard lock(mu_);
    if (!plugged_) return std::unexpected(AudioError::device_not_available());
    if (auto it = build_failures_.find(format); it != build_failures_.end()) {
      return std::unexpected(it->second);
    }
  }
  if (config.channels == 0) return std::unexpected(AudioError::invalid_argument());
  // The device must already be owned by a shared_ptr, or `shared_from_this()` throws. The lock has
  // ended by now because `attach()`, which SimStream may call, takes the same non-recursive mutex.
  return std::make_unique<SimStream>(shared_from_this(), true, config, format,
                                     std::move(data_callback), nullptr, std::move(error_callback));
}

std::expected<std::unique_ptr<Stream>, AudioError> SimDevice::build_output_stream_raw(
    const StreamConfig& config, SampleFormat format, OutputDataCallback data_callback,
    StreamErrorCallback error_callback) {
  if (flow_ != DataFlow::render) return std::unexpected(AudioError::stream_config_not_supported());
  {
    std::lock_guard lock(mu_);
    if (!plugged_) return std::unexpected(AudioError::device_not_available());
    if (auto it = build_failures_.find(format); it != build_failures_.end()) {
      return std::unexpected(it->second);
    }
  }
  if (config.channels == 0) return std::unexpected(AudioError::invalid_argument());
  return std::make_unique<SimStream>(shared_from_this(), false, config, format, nullptr,
                                     std::move(data_callback), std::move(error_callback));
}

std::expected<void, AudioError> SimDevice::check_transition(SampleFormat format, bool play) const {
  std::lock_guard lock(mu_);
  // Play and pause failures are kept apart, so a scripted play failure for a format leaves pausing
  // in that format working.
  const auto& failures = play ? play_failures_ : pause_failures_;
  if (auto it = failures.find(format); it != failures.end()) return std::unexpected(it->second);
  return {};
}

// The list holds plain pointers and owns nothing, so a stream must be detached before it is
// destroyed.
void SimDevice::attach(SimStream* stream) {
  std::lock_guard lock(mu_);
  streams_.push_back(stream);
}

// Loops over `streams_` hold `mu_`, so once this returns none of them can still reach the stream.
// An unknown pointer is ignored.
void SimDevice::detach(SimStream* stream) {
  std::lock_guard lock(mu_);
  std::erase(streams_, stream);
}

// Streams get the same number of frames whatever their sample rate; the real-time clock scales by
// rate instead.
void SimDevice::pump(std::uint32_t frames) {
  pump_each([frames](std::uint32_t) { return frames; });
}

void SimDevice::pump_each(const std::function<std::uint32_t(std::uint32_t)>& frames_for) {
  std::lock_guard pump_lock(pump_mu_);
  // Output streams render first: their sum is what this device plays, and so what its
  // loopback streams capture.
  std::vector<float> bus;
  if (flow_ == DataFlow::render) {
    // Futures are gathered under `mu_` but awaited after it is released, so another thread can
    // detach a stream or query the device while rendering goes on.
    std::vector<std::future<std::vector<float>>> rendered;
    {
      std::lock_guard lock(mu_);
      for (SimStream* s : streams_) {
        if (s->capture() || !s->playing()) continue;
        std::promise<std::vector<float>> done;
        // The future has to be taken before the promise is moved into the stream.
        rendered.push_back(done.get_future());
        s->post_render(frames_for(s->config().sample_rate), std::move(done));
      }
    }
    for (auto& f : rendered) {
      f.wait();
      try {
        const std::vector<float> block = f.get();
        // The bus grows to the longest block and shorter blocks add nothing past their end: blocks
        // of 4 and 6 samples give a bus of 6, the last two from the second block alone.
        if (bus.size() < block.size()) bus.resize(block.size(), 0.0f);
        for (std::size_t i = 0; i < block.size(); ++i) bus[i] += block[i];
      } catch (const std::future_error&) {
        // The stream was released while rendering: it contributes nothing.
      }
    }
  }

  std::vector<std::future<void>> delivered;
  {
    std::lock_guard lock(mu_);
    for (SimStream* s : streams_) {
      // A stopped stream is skipped before the source is read, so it uses up no samples. Each
      // playing one makes a read of its own.
      if (!s->capture() || !s->playing()) continue;
      std::vector<float> block(std::size_t{frames_for(s->config().sample_rate)} *
                               s->config().channels);
      source_->read(block, s->config().channels, s->config().sample_rate);
      // Both lengths bound the loop. A longer bus is cut to the block, and past a shorter one the
      // source is heard alone; on a capture device the bus is empty.
      for (std::size_t i = 0; i < block.size() && i < bus.size(); ++i) block[i] += bus[i];
      std::promise<void> done;
      delivered.push_back(done.get_future());
      s->post_input(std::move(block), std::move(done));
    }
  }
  // `wait()` also returns for a broken promise, and without throwing, so a stream released before
  // delivery cannot fail the pump.
  for (auto& f : delivered) f.wait();
}

// Reaches attached streams whether or not they are playing.
void SimDevice::inject_error(const AudioError& error) {
  std::lock_guard lock(mu_);
  for (SimStream* s : streams_) s->post_error(error);
}

void SimDevice::unplug() {
  std::lock_guard lock(mu_);
  // A repeated unplug stops here, so streams are not told twice.
  if (!plugged_) return;
  plugged_ = false;
  for (SimStream* s : streams_) {
    // Marked before the error is posted, so a callback reacting to the error finds the stream
    // already gone.
    s->mark_device_gone();
    s->post_error(AudioError::device_not_available());
  }
}

// Existing streams are not touched; the change is seen by new builds and by the host's listings
// and defaults.
void SimDevice::replug() {
  std::lock_guard lock(mu_);
  plugged_ = true;
}

bool SimDevice::plugged() const {
  std::lock_guard lock(mu_);
  return plugged_;
}

std::size_t SimDevice::live_stream_count() const {
  std::lock_guard lock(mu_);
  return streams_.size();
}

std::size_t SimDevice::playing_stream_count() const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(
      std::count_if(streams_.begin(), streams_.end(), [](SimStream* s) { return s->playing(); }));
}

void SimDevice::feed_in_real_time(std::chrono::milliseconds period) {
  // Assigning over a running std::thread would end the process, so an earlier clock is joined
  // first. That leaves the stop flag set, hence the reset below.
  stop_real_time();
  {
    std::lock_guard lock(clock_mu_);
    clock_stop_ = false;
  }
  clock_ = std::thread([this, period] {
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(clock_mu_);
    for (;;) {
      // Deadlines advance from the previous deadline, not from the current time, so time spent
      // pumping does not build up as drift. The first pump comes one period after the start.
      next += period;
      if (clock_cv_.wait_until(lock, next, [&] { return clock_stop_; })) return;
      // Released during the pump so that `stop_real_time()` can set the flag meanwhile; the flag
      // is seen at the next wait.
      lock.unlock();
      pump_each([period](std::uint32_t rate) {
        // 48000 Hz with a 10 ms period gives 480 frames, and division rounds down: 44100 Hz with 1
        // ms gives 44. The 64-bit product keeps long periods from overflowing.
        return static_cast<std::uint32_t>(std::uint64_t{rate} * period.count() / 1000);
      });
      lock.lock();
    }
  });
}

// The flag is set under the mutex so the clock cannot miss it between its check and its sleep. The
// join lets a pump in progress finish, and with no clock running the call does nothing more.
void SimDevice::stop_real_time() {
  {
    std::lock_guard lock(clock_mu_);
    clock_stop_ = true;
  }
  clock_cv_.notify_all();
  if (clock_.joinable()) clock_.join();
}

// ---- host ----

std::shared_ptr<SimDevice> SimHost::add_input_device(std::string name,
                                                     SupportedStreamConfig config) {
  auto device = std::make_shared<SimDevice>(DataFlow::capture, std::move(name), config);
  std::lock_guard lock(mu_);
  devices_.push_back(device);
  return device;
}

std::shared_ptr<SimDevice> SimHost::add_output_device(std::string name,
                                                      SupportedStreamConfig config) {
  auto device = std::make_shared<SimDevice>(DataFlow::render, std::move(name), config);
  std::lock_guard lock(mu_);
  devices_.push_back(device);
  return device;
}

// The device must not be null. Its streams are told before it leaves the list, and a default that
// still points to it reads as null while it is unplugged.
void SimHost::remove_device(const std::shared_ptr<SimDevice>& device) {
  device->unplug();
  std::lock_guard lock(mu_);
  std::erase(devices_, device);
}

void SimHost::set_device_order(const std::vector<std::shared_ptr<SimDevice>>& order) {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<SimDevice>> sorted;
  for (const auto& d : order) {
    // Devices the host does not hold are ignored. With A, B and C held, an order of just C gives
    // C, A, B.
    if (std::find(devices_.begin(), devices_.end(), d) != devices_.end()) sorted.push_back(d);
  }
  for (const auto& d : devices_) {
    if (std::find(sorted.begin(), sorted.end(), d) == sorted.end()) sorted.push_back(d);
  }
  devices_ = std::move(sorted);
}

void SimHost::set_default_input(std::shared_ptr<SimDevice> device) {
  std::lock_guard lock(mu_);
  default_input_ = std::move(device);
}

void SimHost::set_default_output(std::shared_ptr<SimDevice> device) {
  std::lock_guard lock(mu_);
  default_output_ = std::move(device);
}

// The failure stays in force until it is replaced, or cleared with nullopt.
void SimHost::fail_input_listing(std::optional<AudioError> error) {
  std::lock_guard lock(mu_);
  input_listing_failure_ = std::move(error);
}

void SimHost::fail_output_listing(std::optional<AudioError> error) {
  std::lock_guard lock(mu_);
  output_listing_failure_ = std::move(error);
}

// The caller must hold the host's `mu_`; `plugged()` then takes each device's own lock inside it.
std::vector<DevicePtr> SimHost::listed(std::optional<DataFlow> flow) const {
  std::vector<DevicePtr> out;
  for (const auto& d : devices_) {
    if (d->plugged() && (!flow || d->data_flow() == *flow)) out.push_back(d);
  }
  return out;
}

std::expected<std::vector<DevicePtr>, AudioError> SimHost::devices() {
  std::lock_guard lock(mu_);
  // Either scripted failure fails the combined listing, and the input one wins when both are set.
  if (input_listing_failure_) return std::unexpected(*input_listing_failure_);
  if (output_listing_failure_) return std::unexpected(*output_listing_failure_);
  return listed(std::nullopt);
}

std::expected<std::vector<DevicePtr>, AudioError> SimHost::input_devices() {
  std::lock_guard lock(mu_);
  if (input_listing_failure_) return std::unexpected(*input_listing_failure_);
  return listed(DataFlow::capture);
}

std::expected<std::vector<DevicePtr>, AudioError> SimHost::output_devices() {
  std::lock_guard lock(mu_);
  if (output_listing_failure_) return std::unexpected(*output_listing_failure_);
  return listed(DataFlow::render);
}

DevicePtr SimHost::default_input_device() {
  std::lock_guard lock(mu_);
  // The pointer is kept while the device is unplugged, so the default comes back after a replug.
  if (!default_input_ || !default_input_->plugged()) return nullptr;
  return default_input_;
}

DevicePtr SimHost::default_output_device() {
  std::lock_guard lock(mu_);
  if (!default_output_ || !default_output_->plugged()) return nullptr;
  return default_output_;
}

}  // namespace tavio::platform::audio::sim
