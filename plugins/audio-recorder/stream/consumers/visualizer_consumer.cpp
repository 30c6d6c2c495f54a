/*
 * Waits in one coroutine on both the chunk stream and a 33 ms ticker: chunks only fill a sample
 * ring, and ticks measure it, so the rate of the bars does not follow the size of the chunks.
 * Ring, band table and counters belong to a single run and need no lock. The atomic running flag
 * is what stop() shares with the loop, which reads it at the top of a pass and again after a tick.
 */
#include "plugins/audio-recorder/stream/consumers/visualizer_consumer.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

#include "base/log.h"
#include "runtime/select.h"
#include "runtime/time.h"
#include "runtime/wall_clock.h"

namespace tavio::audio_recorder {

namespace {

constexpr const char* kVisualizerConsumerLog = "audio_recorder::visualizer";
// 1000 / 33 gives about 30 ticks a second.
constexpr auto kTick = std::chrono::milliseconds(33);

std::int64_t now_ms() {
  auto since = runtime::wall_now().time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

// State of one run.
struct RunState {
  SampleRing ring;
  std::optional<float> sample_rate;
  std::optional<BandTable> bands;
  // Ticks still to swallow; a tick counts only once the ring is full.
  std::uint32_t warmup = 0;
  std::uint64_t emitted = 0;
};

// The first chunk fixes the rate and the band table for the whole run, even if it carries no
// samples.
void on_chunk(RunState& state, const AudioChunk& chunk) {
  if (!state.sample_rate) {
    state.sample_rate = static_cast<float>(chunk.sample_rate);
    TAVIO_DEBUG(kVisualizerConsumerLog, "[VisualizerConsumer] First chunk received, sample_rate: {}Hz",
                chunk.sample_rate);
    state.bands = band_table_for_rate(chunk.sample_rate);
  }
  if (!chunk.samples) return;
  auto mono = mix_to_mono(*chunk.samples, chunk.channels);
  state.ring.push(mono);
}

// The checks run in order: a ring that is not full neither emits nor uses up warm-up.
void on_tick(RunState& state, const LevelsSink& sink) {
  std::array<float, kLevelWindow> snapshot{};
  if (!state.ring.snapshot(snapshot)) return;
  if (state.warmup > 0) {
    // With a warm-up of 3, three full-ring ticks count 3, 2, 1 down to 0. The last one also clears
    // the ring, so the first bars wait until it has filled again with later samples.
    if (--state.warmup == 0) {
      TAVIO_DEBUG(kVisualizerConsumerLog, "[VisualizerConsumer] Warmup complete, resetting ring buffer");
      state.ring.reset();
    }
    return;
  }
  if (!state.bands) return;
  auto levels = compute_levels(snapshot, state.sample_rate.value_or(48000.0f), *state.bands);
  if (!levels) return;
  sink(AudioLevelsPayload{*levels, now_ms()});
  ++state.emitted;
  if (state.emitted == 1) {
    TAVIO_INFO(kVisualizerConsumerLog, "[VisualizerConsumer] First audio levels emitted");
  } else if (state.emitted % 300 == 0) {
    TAVIO_DEBUG(kVisualizerConsumerLog, "[VisualizerConsumer] Emitted {} frames", state.emitted);
  }
}

}  // namespace

nlohmann::ordered_json to_json(const AudioLevelsPayload& payload) {
  // The ordered type keeps insertion order, so the text always reads source, levels, ts.
  nlohmann::ordered_json out;
  out["source"] = "mic";
  out["levels"] = nlohmann::ordered_json::array();
  for (float level : payload.levels) out["levels"].push_back(level);
  out["ts"] = payload.ts;
  return out;
}

VisualizerConsumer::VisualizerConsumer(LevelsSink sink, std::uint32_t warmup_frames)
    : sink_(std::move(sink)), warmup_frames_(warmup_frames) {
  TAVIO_DEBUG(kVisualizerConsumerLog, "[VisualizerConsumer] Creating new instance (warmup_frames={})", warmup_frames);
}

boost::asio::awaitable<std::expected<void, RecorderError>> VisualizerConsumer::run(
    ChunkReceiver chunks) {
  TAVIO_INFO(kVisualizerConsumerLog, "[VisualizerConsumer] Starting consumer");
  if (is_running_->load()) {
    TAVIO_DEBUG(kVisualizerConsumerLog, "[VisualizerConsumer] Already running");
    co_return std::expected<void, RecorderError>{};
  }
  is_running_->store(true);
  RunState state;
  state.warmup = warmup_frames_;
  TAVIO_DEBUG(kVisualizerConsumerLog, "[VisualizerConsumer] Waiting {} warmup frames", warmup_frames_);
  runtime::Interval ticker(kTick, runtime::MissedTicks::skip);
  bool stream_ended = false;
  while (true) {
    if (!is_running_->load()) {
      TAVIO_DEBUG(kVisualizerConsumerLog, "[VisualizerConsumer] Stop flag detected in loop");
      break;
    }
    // After the stream has closed, its branch is switched off and only the ticker wakes the loop;
    // a closed receiver would otherwise be ready on every pass.
    auto pending = runtime::select(runtime::on(chunks).when(!stream_ended), runtime::on(ticker));
    auto outcome = co_await std::move(pending);
    if (outcome.index() == 0) {
      auto& item = std::get<0>(outcome);
      if (item) {
        on_chunk(state, *item);
      } else if (item.error().is(runtime::ChannelError::Kind::lagged)) {
        // Lag costs the skipped chunks but not the receiver, so reading goes on with a gap in the
        // samples.
        TAVIO_WARN(kVisualizerConsumerLog, "[VisualizerConsumer] Chunk stream error: {}", item.error().debug());
      } else if (item.error().is(runtime::ChannelError::Kind::closed)) {
        stream_ended = true;
      }
      continue;
    }
    // stop() may have come during the wait; without this second look one more set of bars would go
    // out.
    if (!is_running_->load()) break;
    on_tick(state, sink_);
  }
  TAVIO_INFO(kVisualizerConsumerLog, "[VisualizerConsumer] Consumer loop ended, total frames emitted: {}",
             state.emitted);
  co_return std::expected<void, RecorderError>{};
}

std::expected<void, RecorderError> VisualizerConsumer::stop() {
  TAVIO_INFO(kVisualizerConsumerLog, "[VisualizerConsumer] Stopping consumer");
  // Only clears the flag and does not wait: a live loop leaves at its next wake. run() never
  // clears the flag itself.
  is_running_->store(false);
  return {};
}

}  // namespace tavio::audio_recorder
