#pragma once
// The capture visualiser: the consumer that turns the router's thinned frames into five level
// bars every 33 ms and sends them to the pages as "AUDIO_LEVELS". It waits for the format to
// pick its band table, emits nothing until 512 samples have arrived, keeps showing the last 512
// when frames stop, and ends on Stop.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <utility>

#include "app/audio/record/capture_config.h"
#include "app/audio/record/capture_events.h"
#include "app/audio/record/consumers/wait_steps.h"
#include "app/audio/record/control_message.h"
#include "app/audio/record/frame.h"
#include "base/audio_levels.h"
#include "runtime/clock.h"

namespace tavio::app::audio {

inline constexpr std::string_view kVisualizerTarget = "app::audio::record::consumers::visualizer";
inline constexpr runtime::Duration kVisualizerTickPeriod = std::chrono::milliseconds(33);
// How far behind a grid of the same period the visualiser ticks when it follows one (the
// router's): late enough to run after it, close enough to share its wake-up.
inline constexpr runtime::Duration kVisualizerTickLag = std::chrono::microseconds(1);

// "mic" for microphones, "speaker" for the computer's sound.
std::string_view levels_source(const CaptureSource& source);

// The bars of one full ring (oldest sample first) for `source`; nothing when a sample or a
// scaled value is not finite.
std::optional<AudioLevelsEvent> levels_event(const CaptureSource& source,
                                             const std::array<float, audio_levels::kLevelWindow>& ring,
                                             std::uint32_t sample_rate,
                                             const audio_levels::BandTable& bands);

// `events` null: nothing is emitted. Runs until Stop (or until its run time ends). The first
// tick is due at `first_tick` (at once without one).
boost::asio::awaitable<void> run_visualizer(CaptureEventsPtr events, CaptureSource source,
                                            FrameReceiver frames, ControlReceiver control,
                                            WavSpecReceiver spec,
                                            std::optional<runtime::TimePoint> first_tick = {});

}  // namespace tavio::app::audio
