/*
 * Records what a process tree plays by attaching one monitor stream to each of its sink inputs and
 * summing them on request. The loop thread appends samples to per-stream queues; the consumer
 * waits, asks for the packet size and takes the mix. Asking for the size also drives the periodic
 * search for new sink inputs, so there is no scanning thread. Where both locks are needed, the
 * loop's lock is taken before `mu_`.
 */
#include "platform/audio/pulse/pulse_process_loopback.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "platform/audio/linux/proc_process_table.h"
#include "platform/audio/pulse/pulse_loop.h"
#include "platform/audio/pulse/pulse_queries.h"

namespace tavio::platform::audio::pulse {

namespace {

constexpr pa_usec_t kFragment = 20'000;  // 20 ms
constexpr auto kRescanPeriod = std::chrono::milliseconds(200);
constexpr std::size_t kSamplesPerFrame = kLoopbackChannels;

// Accepts only a string that is a number from end to end: "123" gives 123, while "123a", "-1", an
// empty string and "4294967296" (too large for 32 bits) give nothing.
std::optional<std::uint32_t> parse_pid(const std::string& text) {
  std::uint32_t pid = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return pid;
}

class PulseLoopbackCapture;

// One monitored sink input; its samples wait here until the mix takes them.
struct MonitorStream {
  // The read callback gets a single pointer, so the monitor leads back to the capture's mutex and
  // condition variable.
  PulseLoopbackCapture* owner = nullptr;
  pa_stream* stream = nullptr;
  std::deque<float> samples;  // guarded by the owner's mutex
};

class PulseLoopbackCapture final : public ProcessLoopbackCapture {
 public:
  PulseLoopbackCapture(std::unique_ptr<PulseLoop> loop, std::filesystem::path proc_root,
                       std::uint32_t root_pid)
      : loop_(std::move(loop)), table_(std::move(proc_root)), root_pid_(root_pid) {}

  ~PulseLoopbackCapture() override {
    {
      // The scope ends before the loop is reset, because stopping the loop thread while holding
      // its lock would deadlock.
      PulseLoop::Lock lock(*loop_);
      for (auto& [index, monitor] : monitors_) {
        pa_stream_set_read_callback(monitor->stream, nullptr, nullptr);
        pa_stream_disconnect(monitor->stream);
        pa_stream_unref(monitor->stream);
      }
    }
    // `loop_` is declared before `monitors_`, so default member destruction would free the
    // monitors first.
    loop_.reset();  // joins the loop thread before the monitors go
  }

  // Attaches a monitor to every sink input of the process tree not yet monitored.
  std::expected<void, std::string> rescan() {
    // Stamped before the queries, so a failed scan also waits a full period before the next try.
    last_scan_ = std::chrono::steady_clock::now();
    const auto tree = table_.process_tree(root_pid_);
    auto inputs = query_sink_inputs(*loop_);
    if (!inputs) return std::unexpected(inputs.error());
    auto sinks = query_sinks(*loop_);
    if (!sinks) return std::unexpected(sinks.error());
    for (const auto& input : *inputs) {
      // Inputs already attached are skipped, so repeated scans never record one twice; a client
      // that gives no process id cannot be matched to the tree.
      if (monitors_.contains(input.index) || !input.process_id) continue;
      const auto pid = parse_pid(*input.process_id);
      if (!pid || std::find(tree.begin(), tree.end(), *pid) == tree.end()) continue;
      auto sink = std::find_if(sinks->begin(), sinks->end(),
                               [&](const SinkInfo& s) { return s.index == input.sink; });
      // The two lists come from separate queries, so a sink may be missing from the second; the
      // input stays unattached and the next scan looks at it again.
      if (sink == sinks->end()) continue;
      // An error ends the scan, but monitors attached before it stay in the map.
      if (auto attached = attach(input.index, sink->monitor_source); !attached) {
        return attached;
      }
    }
    return {};
  }

  std::expected<void, std::string> start() override {
    std::lock_guard lock(mu_);
    // The monitor streams may already be running; this flag only decides whether `on_read` keeps
    // or discards their samples.
    started_ = true;
    return {};
  }
  void stop() override {
    std::lock_guard lock(mu_);
    // Samples already queued stay readable.
    started_ = false;
  }

  std::expected<std::uint32_t, std::string> next_packet_size() override {
    if (std::chrono::steady_clock::now() - last_scan_ >= kRescanPeriod) {
      // Must run before `mu_` is taken: `attach` locks that same non-recursive mutex.
      if (auto scanned = rescan(); !scanned) return std::unexpected(scanned.error());
    }
    std::lock_guard lock(mu_);
    return static_cast<std::uint32_t>(longest() / kSamplesPerFrame);
  }

  // The sum of every monitored stream, as far as the furthest one has come; the streams share
  // the sink's clock, so the others follow within a fragment.
  std::expected<LoopbackPacket, std::string> read_packet() override {
    std::lock_guard lock(mu_);
    const std::size_t frames = longest() / kSamplesPerFrame;
    std::vector<float> mix(frames * kSamplesPerFrame, 0.0f);
    for (auto& [index, monitor] : monitors_) {
      // Whole frames only, and no more than this stream has. With 961 stereo samples queued, 961 /
      // 2 * 2 = 960 are taken and the odd one stays for the next packet. A shorter stream adds to
      // the start of the mix and leaves the rest as it is.
      const std::size_t take =
          std::min(mix.size(), monitor->samples.size() / kSamplesPerFrame * kSamplesPerFrame);
      for (std::size_t i = 0; i < take; ++i) mix[i] += monitor->samples[i];
      monitor->samples.erase(monitor->samples.begin(), monitor->samples.begin() + take);
    }
    LoopbackPacket packet;
    packet.bytes.resize(mix.size() * sizeof(float));
    std::memcpy(packet.bytes.data(), mix.data(), packet.bytes.size());
    return packet;
  }

  void wait_for_audio(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mu_);
    // The predicate covers audio that arrived before the wait as well as spurious wake-ups. A
    // timeout is not reported; the next packet size is then simply 0.
    cv_.wait_for(lock, timeout, [&] { return longest() >= kSamplesPerFrame; });
  }

 private:
  // Counts samples, not frames; the caller holds `mu_`.
  std::size_t longest() const {
    std::size_t most = 0;
    for (const auto& [index, monitor] : monitors_) most = std::max(most, monitor->samples.size());
    return most;
  }

  std::expected<void, std::string> attach(std::uint32_t sink_input, const std::string& source) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kLoopbackSampleRate, kLoopbackChannels};
    // Held until the monitor is in the map, so `on_read` cannot run for a half-registered stream.
    PulseLoop::Lock lock(*loop_);
    auto monitor = std::make_unique<MonitorStream>();
    monitor->owner = this;
    monitor->stream = pa_stream_new(loop_->context(), "process loopback", &spec, nullptr);
    if (!monitor->stream) return std::unexpected(loop_->last_error());
    // Has to precede the connect call; it narrows the sink's monitor source to this one sink
    // input.
    pa_stream_set_monitor_stream(monitor->stream, sink_input);
    pa_stream_set_read_callback(monitor->stream, &PulseLoopbackCapture::on_read, monitor.get());
    pa_buffer_attr attr;
    // All bits set is PulseAudio's "server default" for each field; only the fragment size is then
    // chosen. At 48 kHz stereo float, 20 ms is 960 frames of 8 bytes, or 7680 bytes.
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragment, &spec));
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(monitor->stream, source.c_str(), &attr, flags) < 0) {
      std::string error = loop_->last_error();
      pa_stream_unref(monitor->stream);
      return std::unexpected(std::move(error));
    }
    // The loop's lock does not keep out the consumer, which walks the map under `mu_` alone.
    std::lock_guard data_lock(mu_);
    monitors_.emplace(sink_input, std::move(monitor));
    return {};
  }

  // On the loop thread, under its lock. A hole in the stream is silence.
  static void on_read(pa_stream* stream, std::size_t, void* self) {
    auto* monitor = static_cast<MonitorStream*>(self);
    auto* owner = monitor->owner;
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
      // Zero bytes means an empty buffer and there is nothing to drop; a null pointer with a
      // nonzero size is a hole, which must still be dropped.
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
      {
        std::lock_guard lock(owner->mu_);
        if (owner->started_) {
          const std::size_t count = bytes / sizeof(float);
          if (data) {
            const auto* samples = static_cast<const float*>(data);
            monitor->samples.insert(monitor->samples.end(), samples, samples + count);
          } else {
            monitor->samples.insert(monitor->samples.end(), count, 0.0f);
          }
        }
      }
      // Also reached while stopped: without the drop, peek would return the same fragment again,
      // and old audio would pile up on the server.
      pa_stream_drop(stream);
    }
    owner->cv_.notify_all();
  }

  std::unique_ptr<PulseLoop> loop_;
  linux_backend::ProcProcessTable table_;
  const std::uint32_t root_pid_;
  std::chrono::steady_clock::time_point last_scan_{};
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  // Guarded by mu_ (the map; each stream's handle only under the loop's lock).
  std::map<std::uint32_t, std::unique_ptr<MonitorStream>> monitors_;
};

}  // namespace

std::expected<std::unique_ptr<ProcessLoopbackCapture>, LoopbackSetupFailure>
PulseProcessLoopbackClient::open(const LoopbackTarget& target) {
  linux_backend::ProcProcessTable table(proc_root_);
  const auto stat = table.stat(target.process_id);
  // Zombie and dead processes can still have a /proc entry but play nothing.
  if (!stat || stat->state == 'Z' || stat->state == 'X') {
    return std::unexpected(LoopbackSetupFailure{
        LoopbackSetupStage::activation,
        "process " + std::to_string(target.process_id) + " is not running"});
  }
  // Process ids are reused; the start time tells the chosen process from a later one with the same
  // number.
  if (target.start_time && *target.start_time != stat->start_time) {
    return std::unexpected(LoopbackSetupFailure{
        LoopbackSetupStage::activation, "process " + std::to_string(target.process_id) +
                                            " is no longer the process that was chosen"});
  }
  auto loop = PulseLoop::connect("Tavio process loopback");
  if (!loop) return std::unexpected(LoopbackSetupFailure{LoopbackSetupStage::init, loop.error()});
  auto capture =
      std::make_unique<PulseLoopbackCapture>(std::move(*loop), proc_root_, target.process_id);
  // Finding no sink inputs is not an error: the capture opens with no monitors, and later scans
  // add them.
  if (auto scanned = capture->rescan(); !scanned) {
    return std::unexpected(LoopbackSetupFailure{LoopbackSetupStage::client_init, scanned.error()});
  }
  return capture;
}

}  // namespace tavio::platform::audio::pulse
