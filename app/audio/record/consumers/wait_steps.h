#pragma once
// The waits of a capture's two consumers between pieces of work. Each watches several sources
// and returns the first outcome: the writer's waits favour control over the format hand-off,
// frames and the silence timer, in that order; the visualiser's start every check at a random
// source so that none is held back for long. A failed control receive (lagged, closed) or a
// closed and drained frame channel only takes its source out of the current wait. The
// visualiser takes its frames at its ticks, so a stream of frames wakes it no more than they do.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <variant>

#include "app/audio/record/capture_config.h"
#include "app/audio/record/control_message.h"
#include "app/audio/record/frame.h"
#include "runtime/oneshot.h"
#include "runtime/time.h"

namespace tavio::app::audio {

using WavSpecReceiver = runtime::oneshot::Receiver<WavSpec>;

struct ControlOutcome {
  ControlMessage message;
};
// The producer's format, or nothing when the hand-off was dropped without one.
struct SpecOutcome {
  std::optional<WavSpec> spec;
};
struct FrameOutcome {
  Frame frame;
};
struct SilenceOutcome {};
struct TickOutcome {};

using SpecWaitOutcome = std::variant<ControlOutcome, SpecOutcome>;
using WriterWaitOutcome = std::variant<ControlOutcome, FrameOutcome, SilenceOutcome>;
using VisualizerWaitOutcome = std::variant<ControlOutcome, SpecOutcome, TickOutcome>;

// The writer until its format has come: control, then the hand-off.
boost::asio::awaitable<SpecWaitOutcome> wait_for_wav_format(ControlReceiver& control,
                                                            WavSpecReceiver& spec);

// The writer's main loop: control, then frames, then silence after `silence_timeout` counted
// from the start of this wait.
boost::asio::awaitable<WriterWaitOutcome> wait_for_writer_input(
    ControlReceiver& control, FrameReceiver& frames, runtime::Duration silence_timeout);

// The visualiser: control, the hand-off (only while `spec_settled` is false) and its periodic
// tick (33 ms, missed ticks skipped), in rotating order.
boost::asio::awaitable<VisualizerWaitOutcome> wait_for_visualizer_input(
    ControlReceiver& control, WavSpecReceiver& spec, bool spec_settled, runtime::Interval& tick);

}  // namespace tavio::app::audio
