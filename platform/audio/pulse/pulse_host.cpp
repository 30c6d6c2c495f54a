/*
 * Presents the server's sources and sinks as devices and its sink inputs as audio sessions. Each
 * listing goes through a QueryConnection, which keeps one connection under a mutex and replaces it
 * once it is no longer ready. The answers are copied into PulseDevice and PulseSessionEndpoint
 * objects, which therefore describe the moment of the query and don't follow later changes.
 * Recording uses a SharedPulseLoop that the host and its devices own together, so a device stays
 * usable after the host is gone; playback is opened without it.
 */
#include "platform/audio/pulse/pulse_host.h"

#include <charconv>
#include <mutex>

#include "platform/audio/pulse/pulse_queries.h"
#include "platform/audio/pulse/pulse_shared_loop.h"
#include "platform/audio/pulse/pulse_stream.h"

namespace tavio::platform::audio::pulse {

namespace {

// Formats offered on every device: the server converts from the device's own.
constexpr SampleFormat kOfferedFormats[] = {SampleFormat::F32, SampleFormat::I32,
                                            SampleFormat::I24, SampleFormat::I16,
                                            SampleFormat::U8};

// One source or sink as it was when listed. Names, description and sample spec are copies, so
// these answers need no server and stay the same after the device is gone; it is opening a stream
// that can then fail.
class PulseDevice final : public Device {
 public:
  PulseDevice(std::shared_ptr<SharedPulseLoop> record_loop, DataFlow flow, std::string description,
              std::string record_from, std::string play_to, pa_sample_spec spec)
      : record_loop_(std::move(record_loop)),
        flow_(flow),
        description_(std::move(description)),
        record_from_(std::move(record_from)),
        play_to_(std::move(play_to)),
        spec_(spec) {}

  DataFlow data_flow() const override { return flow_; }
  std::expected<std::string, AudioError> name() const override { return description_; }

  // Asking for the default of the wrong direction is an error, while the supported_ methods answer
  // the same question with an empty list.
  std::expected<SupportedStreamConfig, AudioError> default_input_config() const override {
    if (flow_ != DataFlow::capture) {
      return std::unexpected(AudioError::stream_type_not_supported());
    }
    return default_config();
  }
  std::expected<SupportedStreamConfig, AudioError> default_output_config() const override {
    if (flow_ != DataFlow::render) return std::unexpected(AudioError::stream_type_not_supported());
    return default_config();
  }
  std::expected<std::vector<SupportedConfigRange>, AudioError> supported_input_configs()
      const override {
    if (flow_ != DataFlow::capture) return std::vector<SupportedConfigRange>{};
    return ranges();
  }
  std::expected<std::vector<SupportedConfigRange>, AudioError> supported_output_configs()
      const override {
    if (flow_ != DataFlow::render) return std::vector<SupportedConfigRange>{};
    return ranges();
  }

  // The flow isn't checked here on purpose of loopback: for a sink, record_from_ is its monitor
  // source, so an input stream on an output device records what that sink plays.
  std::expected<std::unique_ptr<Stream>, AudioError> build_input_stream_raw(
      const StreamConfig& config, SampleFormat format, InputDataCallback data_callback,
      StreamErrorCallback error_callback) override {
    return PulseStream::open_record(*record_loop_, record_from_, config, format,
                                    std::move(data_callback), std::move(error_callback));
  }
  std::expected<std::unique_ptr<Stream>, AudioError> build_output_stream_raw(
      const StreamConfig& config, SampleFormat format, OutputDataCallback data_callback,
      StreamErrorCallback error_callback) override {
    // A source has no sink name to play to. The error kind is the one for an unsupported config,
    // not the stream type error that default_output_config() gives.
    if (flow_ != DataFlow::render) {
      return std::unexpected(AudioError::stream_config_not_supported());
    }
    return PulseStream::open_playback(play_to_, config, format, std::move(data_callback),
                                      std::move(error_callback));
  }

 private:
  SupportedStreamConfig default_config() const {
    // The device's own format may have no SampleFormat counterpart; F32 then stands in, which
    // works because the server converts.
    return {spec_.channels, spec_.rate, SupportedBufferSize::unknown(),
            sample_format_from_pulse(spec_.format).value_or(SampleFormat::F32)};
  }
  std::vector<SupportedConfigRange> ranges() const {
    std::vector<SupportedConfigRange> out;
    for (SampleFormat f : kOfferedFormats) {
      // The channel count is fixed to the device's own, while the rate may be anything from 1 to
      // PA_RATE_MAX.
      out.push_back({spec_.channels, 1, PA_RATE_MAX, SupportedBufferSize::unknown(), f});
    }
    return out;
  }

  std::shared_ptr<SharedPulseLoop> record_loop_;
  DataFlow flow_;
  std::string description_;
  std::string record_from_;  // the source, or the sink's monitor source
  std::string play_to_;      // the sink; empty for sources
  pa_sample_spec spec_;
};

DevicePtr source_device(const std::shared_ptr<SharedPulseLoop>& record_loop, const SourceInfo& s) {
  return std::make_shared<PulseDevice>(record_loop, DataFlow::capture, s.description, s.name,
                                       std::string(), s.spec);
}

DevicePtr sink_device(const std::shared_ptr<SharedPulseLoop>& record_loop, const SinkInfo& s) {
  return std::make_shared<PulseDevice>(record_loop, DataFlow::render, s.description,
                                       s.monitor_source, s.name, s.spec);
}

// One long-lived connection for queries, made again when the server went away.
class QueryConnection {
 public:
  explicit QueryConnection(std::string client_name) : client_name_(std::move(client_name)) {}

  // Runs fn on a ready connection and returns its result. fn must return a std::expected whose
  // error can be built from the connect error, since a failed connect comes back through the same
  // type. The mutex is held while fn runs, so queries on one connection take turns, and fn must
  // not call with_loop on the same object: the mutex isn't recursive.
  template <typename Fn>
  auto with_loop(Fn fn) -> decltype(fn(std::declval<PulseLoop&>())) {
    std::lock_guard lock(mu_);
    // A lost connection is noticed here, at the next query. If connecting again fails, loop_ stays
    // empty and the following call tries once more.
    if (loop_ && !ready()) loop_.reset();
    if (!loop_) {
      auto loop = PulseLoop::connect(client_name_);
      if (!loop) return std::unexpected(loop.error());
      loop_ = std::move(*loop);
    }
    return fn(*loop_);
  }

 private:
  // Needs a non-null loop_. The loop's own lock is held just for this look at the context and is
  // released before fn runs.
  bool ready() {
    PulseLoop::Lock lock(*loop_);
    return loop_->context_ready();
  }
  std::mutex mu_;
  std::string client_name_;
  std::unique_ptr<PulseLoop> loop_;
};

class PulseHost final : public Host {
 public:
  std::string id() const override { return "PulseAudio"; }

  // Inputs come first, then outputs. If either query fails the whole call fails, and as they are
  // two separate queries, a device may come or go between them.
  std::expected<std::vector<DevicePtr>, AudioError> devices() override {
    auto inputs = input_devices();
    if (!inputs) return inputs;
    auto outputs = output_devices();
    if (!outputs) return outputs;
    inputs->insert(inputs->end(), outputs->begin(), outputs->end());
    return inputs;
  }

  std::expected<std::vector<DevicePtr>, AudioError> input_devices() override {
    auto sources = conn_.with_loop([](PulseLoop& l) { return query_sources(l); });
    if (!sources) return std::unexpected(AudioError::backend(sources.error()));
    std::vector<DevicePtr> out;
    for (const auto& s : *sources) {
      // A monitor's sound is reached by recording its sink, so listing it here would offer it
      // twice.
      if (!s.is_monitor) out.push_back(source_device(record_loop_, s));
    }
    return out;
  }

  std::expected<std::vector<DevicePtr>, AudioError> output_devices() override {
    auto sinks = conn_.with_loop([](PulseLoop& l) { return query_sinks(l); });
    if (!sinks) return std::unexpected(AudioError::backend(sinks.error()));
    std::vector<DevicePtr> out;
    for (const auto& s : *sinks) out.push_back(sink_device(record_loop_, s));
    return out;
  }

  // Null has several causes the caller can't tell apart: no connection, a failed query, a default
  // that is a monitor, or a default name absent from the source list.
  DevicePtr default_input_device() override {
    auto found = conn_.with_loop([this](PulseLoop& l) -> std::expected<DevicePtr, std::string> {
      auto defaults = query_defaults(l);
      if (!defaults) return std::unexpected(defaults.error());
      auto sources = query_sources(l);
      if (!sources) return std::unexpected(sources.error());
      for (const auto& s : *sources) {
        // A monitor as the server's default source is not a microphone.
        if (s.name == defaults->default_source && !s.is_monitor) {
          return source_device(record_loop_, s);
        }
      }
      return DevicePtr();
    });
    return found ? *found : nullptr;
  }

  DevicePtr default_output_device() override {
    // Both queries run inside one with_loop call, so they use the same connection and no other
    // query of this host gets between them.
    auto found = conn_.with_loop([this](PulseLoop& l) -> std::expected<DevicePtr, std::string> {
      auto defaults = query_defaults(l);
      if (!defaults) return std::unexpected(defaults.error());
      auto sinks = query_sinks(l);
      if (!sinks) return std::unexpected(sinks.error());
      for (const auto& s : *sinks) {
        if (s.name == defaults->default_sink) return sink_device(record_loop_, s);
      }
      return DevicePtr();
    });
    return found ? *found : nullptr;
  }

 private:
  QueryConnection conn_{"Tavio devices"};
  // Shared by the record streams of every device this host hands out.
  std::shared_ptr<SharedPulseLoop> record_loop_ =
      std::make_shared<SharedPulseLoop>("Tavio capture");
};

// The whole text must be a decimal number that fits 32 bits: "1234" gives 1234, while "12a", "-5"
// and "4294967296" give nothing.
std::optional<std::uint32_t> parse_process_id(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::uint32_t pid = 0;
  const char* end = text->data() + text->size();
  auto [ptr, ec] = std::from_chars(text->data(), end, pid);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return pid;
}

// Holds a result worked out beforehand, failure included; sessions() hands out a copy and asks the
// server nothing.
class PulseSessionEndpoint final : public SessionEndpoint {
 public:
  explicit PulseSessionEndpoint(std::expected<std::vector<AudioSession>, SessionListFailure> s)
      : sessions_(std::move(s)) {}
  std::expected<std::vector<AudioSession>, SessionListFailure> sessions() override {
    return sessions_;
  }

 private:
  std::expected<std::vector<AudioSession>, SessionListFailure> sessions_;
};

class PulseSessionEnumerator final : public AudioSessionEnumerator {
 public:
  // Gives one slot for each sink, also for a sink nothing plays to. Sinks and sink inputs are read
  // in one with_loop call and then joined by sink index.
  std::expected<std::vector<EndpointSlot>, SessionEnumerationFailure> render_endpoints() override {
    using Stage = SessionEnumerationFailure::Stage;
    // inputs keeps its own error, so that a failed sink input query still leaves the sinks to
    // report.
    struct Snapshot {
      std::vector<SinkInfo> sinks;
      std::expected<std::vector<SinkInputInfo>, std::string> inputs;
    };
    // Set when the sink query fails. with_loop returns that failure and a failed connect alike as
    // a string, and this tells the two stages apart.
    std::optional<SessionEnumerationFailure> failure;
    auto snapshot = conn_.with_loop([&](PulseLoop& l) -> std::expected<Snapshot, std::string> {
      auto sinks = query_sinks(l);
      if (!sinks) {
        failure = SessionEnumerationFailure{Stage::render_devices, sinks.error()};
        return std::unexpected(sinks.error());
      }
      return Snapshot{std::move(*sinks), query_sink_inputs(l)};
    });
    // Must come before the snapshot check: a failed sink query also leaves snapshot without a
    // value and would be reported as the device_enumerator stage.
    if (failure) return std::unexpected(*failure);
    if (!snapshot) {
      return std::unexpected(SessionEnumerationFailure{Stage::device_enumerator, snapshot.error()});
    }
    std::vector<EndpointSlot> slots;
    for (const auto& sink : snapshot->sinks) {
      std::expected<std::vector<AudioSession>, SessionListFailure> sessions{
          std::vector<AudioSession>{}};
      if (!snapshot->inputs) {
        // The one failed query is reported on each endpoint in turn, while the enumeration itself
        // succeeds.
        sessions = std::unexpected(SessionListFailure{
            SessionListFailure::Stage::session_enumerator, snapshot->inputs.error()});
      } else {
        for (const auto& input : *snapshot->inputs) {
          if (input.sink != sink.index) continue;
          // A corked (paused) stream counts as inactive. One whose process id is absent or
          // unreadable is still listed, without an id.
          sessions->push_back({input.corked ? SessionState::inactive : SessionState::active,
                               parse_process_id(input.process_id)});
        }
      }
      slots.emplace_back(std::make_shared<PulseSessionEndpoint>(std::move(sessions)));
    }
    return slots;
  }

 private:
  QueryConnection conn_{"Tavio sessions"};
};

}  // namespace

std::shared_ptr<Host> make_pulse_host() { return std::make_shared<PulseHost>(); }

std::shared_ptr<AudioSessionEnumerator> make_pulse_session_enumerator() {
  return std::make_shared<PulseSessionEnumerator>();
}

}  // namespace tavio::platform::audio::pulse
