/*
 * Collects audio frames into a ring and, on a periodic tick, turns the latest window into level
 * bars until Stop arrives. The loop waits on control, the format hand-off and the tick; the format
 * gives the rate and the band table, and a tick drains the queued frames and emits one event. All
 * of its state is local to the one coroutine, so it needs no lock.
 */
#include "app/audio/record/consumers/visualizer.h"

#include <fmt/format.h>

#include <chrono>
#include <string>

#include "base/log.h"
#include "runtime/time.h"
#include "runtime/wall_clock.h"

namespace tavio::app::audio {

namespace {

// Any kind but these two counts as the speaker, which affects both the source text and the way the
// levels are computed.
bool is_microphone(const CaptureSource& source) {
  return std::holds_alternative<CaptureSource::DefaultInput>(source.kind) ||
         std::holds_alternative<CaptureSource::InputDevice>(source.kind);
}

std::string band_ranges_debug(const audio_levels::BandTable& bands) {
  std::string out = "[";
  for (std::size_t b = 0; b < bands.size(); ++b) {
    if (b > 0) out += ", ";
    out += fmt::format("({}, {})", bands[b].first, bands[b].second);
  }
  return out + "]";
}

}  // namespace

std::string_view levels_source(const CaptureSource& source) {
  return is_microphone(source) ? "mic" : "speaker";
}

// The event is stamped from `wall_now`, not from the `runtime::now` clock that the ticks follow.
std::optional<AudioLevelsEvent> levels_event(const CaptureSource& source,
                                             const std::array<float, audio_levels::kLevelWindow>& ring,
                                             std::uint32_t sample_rate,
                                             const audio_levels::BandTable& bands) {
  const auto kind = is_microphone(source) ? audio_levels::LevelSource::microphone
                                          : audio_levels::LevelSource::speaker;
  auto bars = audio_levels::compute_levels(ring, static_cast<float>(sample_rate), bands, kind);
  if (!bars) return std::nullopt;
  return AudioLevelsEvent{std::string(levels_source(source)), *bars,
                          epoch_milliseconds(runtime::wall_now())};
}

boost::asio::awaitable<void> run_visualizer(CaptureEventsPtr events, CaptureSource source,
                                            FrameReceiver frames, ControlReceiver control,
                                            WavSpecReceiver spec,
                                            std::optional<runtime::TimePoint> first_tick) {
  TAVIO_INFO(kVisualizerTarget, "[Visualizer] task started");
  audio_levels::SampleRing ring;
  std::optional<std::uint32_t> sample_rate;
  std::optional<audio_levels::BandTable> bands;
  // Guards the one-shot hand-off, which can answer only once.
  bool spec_settled = false;
  runtime::Interval tick(first_tick.value_or(runtime::now()), kVisualizerTickPeriod,
                         runtime::MissedTicks::skip);
  std::array<float, audio_levels::kLevelWindow> snapshot{};

  for (;;) {
    auto waiting = wait_for_visualizer_input(control, spec, spec_settled, tick);
    VisualizerWaitOutcome outcome = co_await std::move(waiting);
    if (auto* message = std::get_if<ControlOutcome>(&outcome)) {
      // Stop is the one control message acted on; the others are taken from the channel and the
      // loop goes on.
      if (std::holds_alternative<ControlMessage::Stop>(message->message.value)) {
        TAVIO_INFO(kVisualizerTarget,
                   "[Visualizer] received ControlMessage::Stop; shutting down.");
        co_return;
      }
    } else if (auto* received = std::get_if<SpecOutcome>(&outcome)) {
      // Set for a dropped hand-off as well. Otherwise the closed channel would be ready again at
      // each wait, and the warning below would repeat.
      spec_settled = true;
      if (received->spec) {
        sample_rate = received->spec->sample_rate;
        bands = audio_levels::band_table_for_rate(*sample_rate);
        TAVIO_INFO(kVisualizerTarget, "[Visualizer] received sample_rate: {}Hz; band_ranges={}",
                   *sample_rate, band_ranges_debug(*bands));
      } else {
        TAVIO_WARN(kVisualizerTarget,
                   "[Visualizer] failed to receive WavSpec for sample rate: channel closed");
      }
    } else {
      // The frames queued since the last tick, taken at once: waking for each one (a hundred
      // or more a second) cost more than the levels themselves. The channel holds several
      // ticks' worth; a frame the router could not queue is lost to the levels only.
      for (auto frame = frames.try_recv(); frame; frame = frames.try_recv()) ring.push(*frame);
      // Tested after the drain, so frames that come before the format still fill the ring and do
      // not pile up in the channel. `bands` and `sample_rate` are set together, which makes the
      // dereference of both valid past this line. A snapshot leaves the ring as it was, so the
      // last window can be shown again when no new frames come.
      if (!bands || !ring.snapshot(snapshot)) continue;
      auto event = levels_event(source, snapshot, *sample_rate, *bands);
      // Levels that could not be computed cost only this tick; the next one tries again.
      if (event && events) events->emit_levels(*event);
    }
  }
}

}  // namespace tavio::app::audio
