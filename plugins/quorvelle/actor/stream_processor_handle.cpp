/*
 * Each request becomes one queued command that carries its own reply sender, and the caller then
 * waits on the matching receiver. The four requests share one coroutine template and differ only
 * in variant and value type. Audio bypasses that queue: push_audio never waits, and its outcome is
 * what AudioDropCounter::note takes.
 */
#include "plugins/quorvelle/actor/stream_processor_handle.h"

#include "base/log.h"

namespace tavio::quorvelle {

namespace {

// Takes the sender by value: the copy lives in the coroutine frame, so the awaitable does not
// depend on the handle that made it.
template <typename Request, typename Value>
boost::asio::awaitable<std::expected<Value, QuorvelleError>> send_request(
    runtime::mpsc::Sender<StreamProcessorCommand> tx) {
  auto [reply_tx, reply_rx] = runtime::oneshot::channel<std::expected<Value, QuorvelleError>>();
  // The command now owns the only reply sender, so destroying it unanswered ends the wait below
  // with the closed error.
  StreamProcessorCommand command{Request{std::move(reply_tx)}};
  auto sent = co_await tx.send(std::move(command));
  if (!sent) co_return std::unexpected(stream_processor_closed());
  auto reply = co_await reply_rx.recv();
  if (!reply) co_return std::unexpected(stream_processor_closed());
  // An error the processor itself answered with passes through unchanged.
  co_return std::move(*reply);
}

}  // namespace

std::pair<StreamProcessorHandle, StreamProcessorHandle::Queue> StreamProcessorHandle::channel(
    std::size_t capacity) {
  auto [tx, rx] = runtime::mpsc::channel<StreamProcessorCommand>(capacity);
  return {StreamProcessorHandle(std::move(tx)), std::move(rx)};
}

boost::asio::awaitable<std::expected<AudioSender, QuorvelleError>> StreamProcessorHandle::start()
    const {
  return send_request<StreamProcessorCommand::Start, AudioSender>(tx_);
}

boost::asio::awaitable<std::expected<void, QuorvelleError>> StreamProcessorHandle::stop() const {
  return send_request<StreamProcessorCommand::Stop, void>(tx_);
}

boost::asio::awaitable<std::expected<void, QuorvelleError>> StreamProcessorHandle::pause() const {
  return send_request<StreamProcessorCommand::Pause, void>(tx_);
}

boost::asio::awaitable<std::expected<void, QuorvelleError>> StreamProcessorHandle::resume() const {
  return send_request<StreamProcessorCommand::Resume, void>(tx_);
}

QuorvelleError stream_processor_closed() {
  return QuorvelleError::internal("STREAM_PROCESSOR_ACTOR_CLOSED");
}

std::expected<PushOutcome, QuorvelleError> push_audio(AudioSender& sink, AudioBytes bytes) {
  auto sent = sink.try_send(std::move(bytes));
  if (sent) return PushOutcome::queued;
  // Only a full queue counts as a drop; any other send failure is returned as a closed input.
  if (sent.error().error.is(runtime::ChannelError::Kind::full)) return PushOutcome::dropped;
  return std::unexpected(QuorvelleError::internal("STREAM_PROCESSOR_INPUT_CLOSED"));
}

void AudioDropCounter::note(PushOutcome outcome) {
  if (outcome == PushOutcome::dropped) {
    ++dropped_;
    if (total_) total_->fetch_add(1, std::memory_order_relaxed);
    return;
  }
  report();
}

void AudioDropCounter::end_of_stream() { report(); }

void AudioDropCounter::report() {
  if (dropped_ == 0) return;
  TAVIO_WARN("quorvelle::actor",
             "[Quorvelle] stream processor input full: dropped {} audio packet(s)", dropped_);
  // Starts the next burst at zero, so a further report without new drops stays silent; total_
  // keeps its sum.
  dropped_ = 0;
}

}  // namespace tavio::quorvelle
