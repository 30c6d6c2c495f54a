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

namespace tavio::app::audio {

inline constexpr std::string_view kVisualizerTarget = "app::audio::record::consumers::visualizer";

// "mic" for microphones, "speaker" for the computer's sound.
std::string_view levels_source(const CaptureSource& source);

// The bars of one full ring (oldest sample first) for `source`; nothing when a sample or a
// scaled value is not finite.
std::optional<AudioLevelsEvent> levels_event(const CaptureSource& source,
                                             const std::array<float, audio_levels::kLevelWindow>& ring,
                                             std::uint32_t sample_rate,
                                             const audio_levels::BandTable& bands);

// `events` null: nothing is emitted. Runs until Stop (or until its run time ends).
boost::asio::awaitable<void> run_visualizer(CaptureEventsPtr events, CaptureSource source,
                                            FrameReceiver frames, ControlReceiver control,
                                            WavSpecReceiver spec);

}  // namespace tavio::app::audio
