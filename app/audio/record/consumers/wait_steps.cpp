/*
 * Builds each consumer wait from the runtime's select and turns the source that answers first into
 * a named outcome. The index of an outcome is the position of its source in the select call, so
 * the order of the arguments and the branches below must change together.
 */
#include "app/audio/record/consumers/wait_steps.h"

#include "runtime/select.h"

namespace tavio::app::audio {

namespace {

// A failed receive takes its source out of this wait instead of ending it.
struct Received {
  template <typename T>
  bool operator()(const T& outcome) const {
    return outcome.has_value();
  }
};

// Unlike a failed control or frame receive, a dropped hand-off is an answer: no format can follow,
// and the consumer has to learn that.
SpecOutcome spec_outcome(std::expected<WavSpec, runtime::ChannelError> received) {
  if (received) return SpecOutcome{*received};
  return SpecOutcome{std::nullopt};
}

}  // namespace

boost::asio::awaitable<SpecWaitOutcome> wait_for_wav_format(ControlReceiver& control,
                                                            WavSpecReceiver& spec) {
  // Named first: no temporaries inside the co_await (see runtime/runtime.h).
  auto waiting =
      runtime::select_biased(runtime::on(control).accept(Received{}), runtime::on(spec));
  auto outcome = co_await std::move(waiting);
  // The dereference is valid because `accept` lets only a receive with a value win.
  if (outcome.index() == 0) co_return ControlOutcome{std::move(*std::get<0>(outcome))};
  co_return spec_outcome(std::move(std::get<1>(outcome)));
}

boost::asio::awaitable<WriterWaitOutcome> wait_for_writer_input(
    ControlReceiver& control, FrameReceiver& frames, runtime::Duration silence_timeout) {
  // Control stands first so that a Stop overtakes queued frames. The timer is made anew at each
  // call, and it still ends the wait when both channels are closed.
  auto waiting = runtime::select_biased(runtime::on(control).accept(Received{}),
                                        runtime::on(frames).accept(Received{}),
                                        runtime::after(silence_timeout));
  auto outcome = co_await std::move(waiting);
  switch (outcome.index()) {
    case 0: co_return ControlOutcome{std::move(*std::get<0>(outcome))};
    case 1: co_return FrameOutcome{std::move(*std::get<1>(outcome))};
    default: co_return SilenceOutcome{};
  }
}

boost::asio::awaitable<VisualizerWaitOutcome> wait_for_visualizer_input(
    ControlReceiver& control, WavSpecReceiver& spec, bool spec_settled, runtime::Interval& tick) {
  // Not biased: with control favoured, a steady run of messages could keep the tick from ever
  // being taken. `tick` belongs to the caller, so its grid carries on from one wait to the next.
  auto waiting = runtime::select(runtime::on(control).accept(Received{}),
                                 runtime::on(spec).when(!spec_settled), runtime::on(tick));
  auto outcome = co_await std::move(waiting);
  switch (outcome.index()) {
    case 0: co_return ControlOutcome{std::move(*std::get<0>(outcome))};
    case 1: co_return spec_outcome(std::move(std::get<1>(outcome)));
    default: co_return TickOutcome{};
  }
}

}  // namespace tavio::app::audio
