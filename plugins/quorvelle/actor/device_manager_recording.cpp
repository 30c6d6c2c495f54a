// The recording controls: the recorder's start, pause, resume and stop commands, the app-managed
// live stream that follows them, and the recording fields of the published state. Only the stop
// of a running stream waits for the recorder's report (the stream's last packets come before
// it); the others' reports come later as notifications.
#include <string>
#include <utility>
#include <variant>

#include "base/log.h"
#include "base/rfc3339.h"
#include "base/uuid.h"
#include "plugins/quorvelle/actor/device_manager.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "runtime/wall_clock.h"

namespace tavio::quorvelle {

namespace {
constexpr const char* kRecordingTarget = "quorvelle::actor";
}  // namespace

boost::asio::awaitable<std::expected<void, QuorvelleError>> DeviceManager::start_recording(
    std::string session_id) {
  if (!connection_) co_return std::unexpected(QuorvelleError::connection("NOT_CONNECTED"));
  if (state_.ota_in_progress)
    co_return std::unexpected(QuorvelleError::plain(QuorvelleError::Kind::OtaAlreadyActive));
  // A recording already under way on the recorder is joined, not started again.
  const bool send_start = state_.recording_state == DeviceRecordingState::Idle;
  // The recorder's first packets come while the stream processor is still being asked: the
  // road holds them for the stream's input.
  const auto audio = connection_->audio;
  const bool joining_stream = audio->streaming();
  if (!joining_stream) audio->arm();
  if (send_start) {
    auto sending = connection_->transport.send_command(std::string(protocol::kStartCommand));
    auto sent = co_await std::move(sending);
    // The recorder never heard the start: streaming now would stream a recording that is not.
    if (!sent) {
      if (!joining_stream) audio->detach();
      co_return std::unexpected(sent.error());
    }
  }
  auto starting = context_.stream_processor.start();
  auto sink = co_await std::move(starting);
  if (!connection_) co_return std::unexpected(QuorvelleError::connection("NOT_CONNECTED"));
  if (sink) {
    audio->attach(std::move(*sink));
  } else if (!(joining_stream &&
               sink.error() == QuorvelleError::internal("STREAM_ALREADY_RUNNING"))) {
    if (!joining_stream) audio->detach();
    co_return std::unexpected(sink.error());
  }
  // Otherwise the stream this link already feeds is the one running: a start that joins the
  // recording keeps it.
  auto next = state_;
  next.recording_state = DeviceRecordingState::Recording;
  next.session_id = std::move(session_id);
  if (send_start) next.recording_started_at = time_text::rfc3339_utc(runtime::wall_now());
  publish(std::move(next));
  co_return std::expected<void, QuorvelleError>{};
}

boost::asio::awaitable<void> DeviceManager::pause_or_resume_recording(bool pause) {
  if (connection_) {
    auto sending = connection_->transport.send_command(
        std::string(pause ? protocol::kPauseCommand : protocol::kResumeCommand));
    (void)co_await std::move(sending);
  }
  if (pause) {
    (void)co_await context_.stream_processor.pause();
  } else {
    (void)co_await context_.stream_processor.resume();
  }
  auto next = state_;
  next.recording_state = pause ? DeviceRecordingState::Paused : DeviceRecordingState::Recording;
  publish(std::move(next));
}

boost::asio::awaitable<std::string> DeviceManager::stop_recording(runtime::Duration report_wait) {
  if (connection_) {
    // The recorder streams until it has acted on the stop: the stream stays open for those
    // packets until it says it stopped.
    const auto audio = connection_->audio;
    const bool streaming = audio->streaming();
    if (streaming) audio->expect_stop_report();
    auto sending = connection_->transport.send_command(std::string(protocol::kStopCommand));
    const bool sent = (co_await std::move(sending)).has_value();
    if (streaming) {
      auto reporting = audio->stop_report(report_wait);
      if (!sent || !co_await std::move(reporting)) {
        TAVIO_WARN(kRecordingTarget,
                   "[Quorvelle] the recorder did not report the stop within {} s: the stream's "
                   "end is counted as lost",
                   std::chrono::duration_cast<std::chrono::seconds>(report_wait).count());
        audio->count_unconfirmed_end();
      }
    }
  }
  std::string session_id = state_.session_id ? *state_.session_id : random_uuid_v4();
  auto next = state_;
  next.session_id.reset();
  next.recording_started_at.reset();
  next.recording_file_name.reset();
  next.recording_duration_secs.reset();
  next.recording_pre_existing = false;
  next.recording_state = DeviceRecordingState::Idle;
  publish(std::move(next));
  co_await end_app_stream();
  co_return session_id;
}

boost::asio::awaitable<bool> DeviceManager::dispatch_recording_messages(
    DeviceManagerCommand& command) {
  if (auto* request = std::get_if<command::StartRecording>(&command.value)) {
    auto reply = std::move(request->reply);
    auto starting = start_recording(std::move(request->session_id));
    auto started = co_await std::move(starting);
    (void)reply.send(std::move(started));
    co_return true;
  }
  if (auto* request = std::get_if<command::PauseRecording>(&command.value)) {
    auto reply = std::move(request->reply);
    co_await pause_or_resume_recording(true);
    (void)reply.send(std::expected<void, QuorvelleError>{});
    co_return true;
  }
  if (auto* request = std::get_if<command::ResumeRecording>(&command.value)) {
    auto reply = std::move(request->reply);
    co_await pause_or_resume_recording(false);
    (void)reply.send(std::expected<void, QuorvelleError>{});
    co_return true;
  }
  if (auto* request = std::get_if<command::StopRecording>(&command.value)) {
    auto reply = std::move(request->reply);
    auto stopped = co_await stop_recording(
        std::chrono::duration_cast<runtime::Duration>(request->report_wait));
    (void)reply.send(std::move(stopped));
    co_return true;
  }
  co_return false;
}

}  // namespace tavio::quorvelle
