// The recording controls: the recorder's start, pause, resume and stop commands, the app-managed
// live stream that follows them, and the recording fields of the published state. Only the stop
// of a running stream waits for the recorder's report (the stream's last packets come before
// it); the others' reports come later as notifications. Each command is told to the link's
// account before it is written, and what the recorder answered is the account's: a stop the
// recorder does not confirm is not taken for done, and the recording counts as still recording
// unless the recorder answers this stop's own state question with idle.
#include <string>
#include <utility>
#include <variant>

#include "base/log.h"
#include "base/rfc3339.h"
#include "base/uuid.h"
#include "plugins/quorvelle/actor/device_manager.h"
#include "plugins/quorvelle/actor/status_waits.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "runtime/time.h"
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
  if (account()->holds_stopped_session_recording()) {
    // That recording belongs to the session that stopped it: a new one never joins it.
    TAVIO_INFO(kRecordingTarget,
               "[Quorvelle] the recorder may still record the last stopped recording: stopping it "
               "before the start");
    const auto ended = account()->current_session();
    auto stopping = send_stop(ended, kStillRecordingStopWait, true);
    const bool stopped = co_await std::move(stopping);
    if (!connection_) co_return std::unexpected(QuorvelleError::connection("NOT_CONNECTED"));
    if (!stopped) co_return std::unexpected(QuorvelleError::connection("RECORDER_STILL_RECORDING"));
    if (ended && !account()->name_of(*ended)) co_await ask_name_of_ended(*ended);
    publish_recording_ended();
  }
  // A recording already under way on the recorder is joined, not started again.
  const bool send_start = state_.recording_state == DeviceRecordingState::Idle;
  // The recorder's first packets come while the stream processor is still being asked: the
  // road holds them for the stream's input.
  const auto audio = connection_->audio;
  const auto account = audio->account();
  const bool joining_stream = audio->streaming();
  if (!joining_stream) audio->arm();
  if (send_start) {
    // The answer, however late, names this session's recording.
    (void)account->ask(RecorderQuestion::start, session_id);
    auto sending = connection_->transport.send_command(std::string(protocol::kStartCommand));
    auto sent = co_await std::move(sending);
    // The recorder never heard the start: streaming now would stream a recording that is not.
    if (!sent) {
      if (!joining_stream) audio->detach();
      co_return std::unexpected(sent.error());
    }
  } else {
    account->joined(session_id);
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
  account->stream_opened(session_id);
  auto next = state_;
  next.recording_state = DeviceRecordingState::Recording;
  next.session_id = std::move(session_id);
  if (send_start) next.recording_started_at = time_text::rfc3339_utc(runtime::wall_now());
  publish(std::move(next));
  co_return std::expected<void, QuorvelleError>{};
}

boost::asio::awaitable<void> DeviceManager::pause_or_resume_recording(bool pause) {
  if (connection_) {
    (void)account()->ask(pause ? RecorderQuestion::pause : RecorderQuestion::resume);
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

RecorderAccount* DeviceManager::account() const {
  return connection_ ? connection_->audio->account().get() : nullptr;
}

boost::asio::awaitable<bool> DeviceManager::send_stop(std::optional<std::string> session,
                                                      runtime::Duration report_wait,
                                                      bool awaits_report) {
  if (!connection_) co_return false;
  const auto account = connection_->audio->account();
  const auto question = account->ask(RecorderQuestion::stop, session);
  auto sending = connection_->transport.send_command(std::string(protocol::kStopCommand));
  const bool sent = (co_await std::move(sending)).has_value();
  const auto confirmed = [&] { return session ? account->end_confirmed(*session) : false; };
  // A recording this link never heard of (begun before a reconnect) has no confirmed end here.
  if (!awaits_report) co_return !session || confirmed();
  // The recorder streams until it has acted on the stop: the stream stays open for those
  // packets until the account has its answer.
  bool contradicted = false;
  if (sent) {
    auto answering = account->answer(question, report_wait, session);
    if (co_await std::move(answering) && confirmed()) {
      if (!connection_ || !connection_->streaming()) co_return true;
      co_await runtime::sleep(kStopReportGrace);
      if (confirmed()) co_return true;
      contradicted = true;
      TAVIO_WARN(kRecordingTarget, "{}", kAudioAfterStopReport);
    }
  }
  // An answer taken as an older stop's may still have ended this recording.
  if (confirmed()) co_return true;
  if (!contradicted && connection_ && connection_->streaming()) {
    TAVIO_WARN(kRecordingTarget,
               "[Quorvelle] the recorder did not report the stop within {} s: the stream's end "
               "is counted as lost",
               std::chrono::duration_cast<std::chrono::seconds>(report_wait).count());
  }
  auto asking = ask_recording_state();
  const auto reported = co_await std::move(asking);
  if (!reported) {
    TAVIO_WARN(kRecordingTarget,
               "[Quorvelle] the recorder did not answer its state after an unconfirmed stop: it "
               "counts as recording");
  }
  // Its stop report may have come during the state's wait; an answer that was another
  // question's confirms nothing of this stop.
  co_return confirmed();
}

boost::asio::awaitable<command::StoppedRecording> DeviceManager::stop_recording(
    runtime::Duration report_wait) {
  command::StoppedRecording stopped;
  // A report that ended the stream cleared the published session: the recording the recorder
  // still holds says whose it is.
  std::optional<std::string> session = state_.session_id;
  if (!session && connection_) session = connection_->audio->account()->current_session();
  stopped.session_id = session ? *session : random_uuid_v4();
  if (connection_) {
    const auto account = connection_->audio->account();
    const bool awaits_report =
        connection_->streaming() || account->holds_stopped_session_recording() ||
        (session && account->current_session() == session && account->may_record());
    auto stopping = send_stop(session, report_wait, awaits_report);
    stopped.confirmed = co_await std::move(stopping);
    // The recorder's name of this session's recording, however late it came: the account read
    // the link's texts in order, also those this actor has not handled yet.
    if (session) {
      stopped.file_name = account->name_of(*session);
      stopped.lost_without_stream = account->lost_for(*session);
      if (stopped.confirmed && !stopped.file_name) co_await ask_name_of_ended(*session);
    }
  } else {
    stopped.file_name = state_.recording_file_name;
  }
  // Unconfirmed, the recorder may still have said it is idle (in answer to another question):
  // then nothing records, yet the copy is kept.
  if (stopped.confirmed || (account() && !account()->may_record())) {
    publish_recording_ended();
  } else {
    TAVIO_WARN(kRecordingTarget,
               "[Quorvelle] the recorder did not confirm the stop and may still record: its state "
               "stays recording");
    unconfirmed_stop_.emplace(stopped.session_id, stopped.file_name);
    // So that the next start stops that recording first rather than joining it.
    if (auto* link = account()) link->stopped_unheard(stopped.session_id);
    auto next = state_;
    const auto said = account() ? account()->said() : std::nullopt;
    next.recording_state =
        said && *said != DeviceRecordingState::Idle ? *said : DeviceRecordingState::Recording;
    next.recording_file_name = stopped.file_name;
    next.recording_pre_existing = false;
    publish(std::move(next));
  }
  co_await end_app_stream();
  co_return stopped;
}

void DeviceManager::publish_recording_ended() {
  unconfirmed_stop_.reset();
  if (auto* link = account()) {
    const auto lost = link->take_unstreamed_losses();
    if (lost > 0) {
      TAVIO_WARN(kRecordingTarget,
                 "[Quorvelle] {} live audio packet(s) came after the unconfirmed stop with no "
                 "stream open: counted as lost",
                 lost);
    }
  }
  auto next = state_;
  next.session_id.reset();
  next.recording_started_at.reset();
  next.recording_file_name.reset();
  next.recording_duration_secs.reset();
  next.recording_pre_existing = false;
  next.recording_state = DeviceRecordingState::Idle;
  publish(std::move(next));
}

boost::asio::awaitable<void> DeviceManager::ask_name_of_ended(const std::string& session) {
  if (!connection_) co_return;
  // The session's row waits for this name; the answer settles it, with a name or without.
  (void)connection_->audio->account()->ask(RecorderQuestion::name, session);
  auto sending = connection_->transport.send_command(std::string(protocol::kFileNameCommand));
  if (auto sent = co_await std::move(sending); !sent) {
    TAVIO_WARN(kRecordingTarget, "[Quorvelle] APP&FNAME after the stop failed: {}",
               sent.error().display());
  }
}

boost::asio::awaitable<std::optional<DeviceRecordingState>> DeviceManager::ask_recording_state() {
  if (!connection_) co_return std::nullopt;
  const auto account = connection_->audio->account();
  const auto question = account->ask(RecorderQuestion::state);
  auto sending = connection_->transport.send_command(std::string(protocol::kStateCommand));
  if (!co_await std::move(sending)) co_return std::nullopt;
  auto answering = account->answer(question, kStateReplyDeadline);
  if (!co_await std::move(answering)) co_return std::nullopt;
  co_return account->state_answer(question);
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
