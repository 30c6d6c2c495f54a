// The recording controls: the recorder's start, pause, resume and stop commands, the app-managed
// live stream that follows them, and the recording fields of the published state. Only the stop
// of a running stream waits for the recorder's report (the stream's last packets come before
// it); the others' reports come later as notifications. A stop the recorder does not report is
// not taken for done: the recorder is asked what it does, and counts as recording unless it
// answers idle.
#include <string>
#include <utility>
#include <variant>

#include "base/log.h"
#include "base/rfc3339.h"
#include "base/uuid.h"
#include "plugins/quorvelle/actor/device_manager.h"
#include "plugins/quorvelle/actor/status_waits.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "runtime/wall_clock.h"

namespace tavio::quorvelle {

namespace {
constexpr const char* kRecordingTarget = "quorvelle::actor";
// How long a start waits for the recorder to report the stop of a recording it still records.
constexpr std::chrono::seconds kStillRecordingStopWait{10};
}  // namespace

boost::asio::awaitable<std::expected<void, QuorvelleError>> DeviceManager::start_recording(
    std::string session_id) {
  if (!connection_) co_return std::unexpected(QuorvelleError::connection("NOT_CONNECTED"));
  if (state_.ota_in_progress)
    co_return std::unexpected(QuorvelleError::plain(QuorvelleError::Kind::OtaAlreadyActive));
  if (still_recording_after_stop_) {
    // That recording belongs to the session that stopped it: a new one never joins it.
    TAVIO_INFO(kRecordingTarget,
               "[Quorvelle] the recorder may still record the last stopped recording: stopping it "
               "before the start");
    if (!co_await stop_still_recording(kStillRecordingStopWait)) {
      co_return std::unexpected(QuorvelleError::connection("RECORDER_STILL_RECORDING"));
    }
    if (!connection_) co_return std::unexpected(QuorvelleError::connection("NOT_CONNECTED"));
  }
  // A recording already under way on the recorder is joined, not started again.
  const bool send_start = state_.recording_state == DeviceRecordingState::Idle;
  // The recorder's first packets come while the stream processor is still being asked: the
  // road holds them for the stream's input.
  const auto audio = connection_->audio;
  const bool joining_stream = audio->streaming();
  if (!joining_stream) audio->arm();
  if (send_start) {
    // A name reported from here on is the new recording's.
    audio->forget_recording_name();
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

boost::asio::awaitable<command::StoppedRecording> DeviceManager::stop_recording(
    runtime::Duration report_wait) {
  command::StoppedRecording stopped;
  stopped.session_id = state_.session_id ? *state_.session_id : random_uuid_v4();
  if (connection_) {
    // The recorder streams until it has acted on the stop: the stream stays open for those
    // packets until it says it stopped.
    const auto audio = connection_->audio;
    const bool streaming = audio->streaming();
    const bool awaits_report = streaming || still_recording_after_stop_;
    if (awaits_report) audio->expect_stop_report();
    auto sending = connection_->transport.send_command(std::string(protocol::kStopCommand));
    const bool sent = (co_await std::move(sending)).has_value();
    if (awaits_report) {
      auto reporting = audio->stop_report(report_wait);
      stopped.confirmed = sent && co_await std::move(reporting);
      if (stopped.confirmed) {
        audio->settle_reports_through_stop();
      } else if (streaming) {
        TAVIO_WARN(kRecordingTarget,
                   "[Quorvelle] the recorder did not report the stop within {} s: the stream's "
                   "end is counted as lost",
                   std::chrono::duration_cast<std::chrono::seconds>(report_wait).count());
        audio->count_unconfirmed_end();
      }
    }
    // The notify task saw the recorder's reports in the link's order, also those this actor has
    // not handled yet: a name that came before the stop report is this recording's.
    stopped.file_name = audio->recording_name();
  }
  if (!stopped.file_name) stopped.file_name = state_.recording_file_name;
  std::optional<DeviceRecordingState> reported = DeviceRecordingState::Idle;
  if (!stopped.confirmed) {
    reported = co_await ask_recording_state();
    if (!reported) {
      TAVIO_WARN(kRecordingTarget,
                 "[Quorvelle] the recorder did not answer its state after an unconfirmed stop: it "
                 "counts as recording");
    }
  }
  if (reported == DeviceRecordingState::Idle) {
    publish_recording_ended();
  } else {
    still_recording_after_stop_ = true;
    if (connection_) connection_->audio->count_unstreamed_as_lost();
    TAVIO_WARN(kRecordingTarget,
               "[Quorvelle] the recorder did not confirm the stop and may still record: its state "
               "stays recording");
    auto next = state_;
    next.recording_state = reported.value_or(DeviceRecordingState::Recording);
    next.recording_file_name = stopped.file_name;
    next.recording_pre_existing = false;
    publish(std::move(next));
  }
  co_await end_app_stream();
  co_return stopped;
}

void DeviceManager::publish_recording_ended() {
  // The name was that recording's: a later stop of a recording that reports none must not
  // answer it.
  if (connection_) connection_->audio->forget_recording_name();
  if (still_recording_after_stop_ && connection_) {
    const auto lost = connection_->audio->end_unstreamed_losses();
    if (lost > 0) {
      TAVIO_WARN(kRecordingTarget,
                 "[Quorvelle] {} live audio packet(s) came after the unconfirmed stop with no "
                 "stream open: counted as lost",
                 lost);
    }
  }
  still_recording_after_stop_ = false;
  auto next = state_;
  next.session_id.reset();
  next.recording_started_at.reset();
  next.recording_file_name.reset();
  next.recording_duration_secs.reset();
  next.recording_pre_existing = false;
  next.recording_state = DeviceRecordingState::Idle;
  publish(std::move(next));
}

boost::asio::awaitable<std::optional<DeviceRecordingState>> DeviceManager::ask_recording_state() {
  if (!connection_) co_return std::nullopt;
  const auto expected = command_notify_characteristic();
  ble::BleTransport transport = connection_->transport;
  // Opened before the query goes out, so that an early answer is not missed.
  auto stream = co_await transport.notifications();
  if (!stream) co_return std::nullopt;
  auto sending = transport.send_command(std::string(protocol::kStateCommand));
  if (!co_await std::move(sending)) co_return std::nullopt;
  auto answering = await_state_reply(*stream, expected);
  auto answer = co_await std::move(answering);
  if (!answer) co_return std::nullopt;
  co_return *answer;
}

boost::asio::awaitable<bool> DeviceManager::stop_still_recording(runtime::Duration report_wait) {
  if (!connection_) co_return false;
  const auto audio = connection_->audio;
  audio->expect_stop_report();
  auto sending = connection_->transport.send_command(std::string(protocol::kStopCommand));
  const bool sent = (co_await std::move(sending)).has_value();
  auto reporting = audio->stop_report(report_wait);
  bool stopped = sent && co_await std::move(reporting);
  if (stopped) {
    audio->settle_reports_through_stop();
  } else {
    stopped = co_await ask_recording_state() == DeviceRecordingState::Idle;
  }
  if (stopped) publish_recording_ended();
  co_return stopped;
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
