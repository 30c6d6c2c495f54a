#pragma once
// One link's account of what the recorder is doing, and the one place that decides it. No I/O:
// the notify task reads each recorder text into it once, in the link's order, and the device
// manager tells it of each recording command (start, stop, pause, resume, state and name
// queries) before the command is written, so that a prompt answer is never taken for a report
// nobody asked for. Every other component asks it.
//
// The protocol carries no question id, and the recorder's start, stop, pause and resume texts
// are both answers and reports of its own buttons. So an answer goes to the oldest open question
// of its kind; a question stays open after its waiter gave up, until the link ends. An answer to
// a question asked before a state change that a later text already reported changes no state
// (it still names a recording, ends the one it stopped, and closes its question). Live audio
// that still comes after a stop report, with no stream open, proves the recorder records, and
// is counted lost against that recording.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/quorvelle/actor/device_state.h"
#include "runtime/clock.h"
#include "runtime/notify.h"

namespace tavio::quorvelle {

enum class RecorderQuestion : std::uint8_t { start, stop, pause, resume, state, name };

// What the account made of one recorder text.
struct TextReading {
  // A start, stop, pause, resume, state or file-name text.
  bool recording_report = false;
  // It answered a question that a later reported change had overtaken: it changed no state.
  bool overtaken = false;
};

class RecorderAccount {
 public:
  using Question = std::uint64_t;

  // Before the command is written. `session`: the session a start or stop is for.
  Question ask(RecorderQuestion kind, std::optional<std::string> session = std::nullopt);
  // The last link ended on a stop the recorder never confirmed: until this link says otherwise,
  // the recorder still makes that session's recording.
  void carried(std::string session, std::optional<std::string> name);
  // A stop of `session` went unconfirmed on a link that never heard its start (it began before
  // a reconnect): the recording the recorder holds, which no session owns here, is its.
  void stopped_unheard(std::string session);
  // A start that joined the recording the recorder already makes: it is this session's now.
  void joined(std::string session);
  // The live stream of `session`'s recording opened, or closed.
  void stream_opened(const std::string& session);
  void stream_closed();

  TextReading read(std::string_view text);
  // One live audio packet into the open stream: after a report that its recording ended, the
  // recorder still records it.
  void frame_streamed();
  // One live audio packet that found no stream open; true when it is counted lost against a
  // session's recording.
  bool frame_without_stream();
  // A download was let run on a recorder that said it is idle: packets without a stream are its
  // bytes, not live audio, until the recorder reports a recording or one is asked for.
  void transfer_allowed();

  // Whether the question has been answered; a state question's answer.
  bool answered(Question question) const;
  std::optional<DeviceRecordingState> state_answer(Question question) const;
  // Completes once the question is answered, or the end of `ended`'s recording confirmed (true),
  // or `wait` has passed (false).
  boost::asio::awaitable<bool> answer(Question question, runtime::Duration wait,
                                      std::optional<std::string> ended = std::nullopt) const;
  // Completes once the recorder has said what it does on this link (true) or `wait` passed.
  boost::asio::awaitable<bool> said_within(runtime::Duration wait) const;
  // Completes with the name of `session`'s last recording once the recorder gives it, however
  // late; none once no name can come any more: no recording of it is known, a name question
  // asked about it was answered without one, or the link ended.
  boost::asio::awaitable<std::optional<std::string>> settled_name(std::string session) const;
  // The link is gone: no text will be read any more.
  void link_ended();

  // What the recorder last said on this link; none before it said anything.
  std::optional<DeviceRecordingState> said() const;
  // Until the recorder has said it is idle, it may record; so it may after a start or resume
  // asked since it last said what it does.
  bool may_record() const;
  // The recording the open stream belongs to has ended, by the recorder's word.
  bool stream_recording_ended() const;
  // The recorder holds a recording of a session whose stream is closed (its stop unconfirmed).
  bool holds_stopped_session_recording() const;
  // The end of `session`'s last recording came in answer to its own stop (or to a state question
  // asked after it), and no live audio of it was counted lost since.
  bool end_confirmed(const std::string& session) const;
  // Whether the account knows any recording of `session`.
  bool knows(const std::string& session) const;
  // The name the recorder gave `session`'s last recording.
  std::optional<std::string> name_of(const std::string& session) const;
  // The recording the recorder holds now (or the one an unanswered start asked for): its session
  // (none: one it began itself) and name.
  std::optional<std::string> current_session() const;
  std::optional<std::string> current_name() const;
  // Live audio counted lost against `session`'s recordings.
  std::uint64_t lost_for(const std::string& session) const;
  // Packets counted lost with no stream open since the last call.
  std::uint64_t take_unstreamed_losses();

 private:
  struct Recording {
    std::optional<std::string> session;
    std::optional<std::string> name;
    bool ended = false;
    bool end_confirmed = false;
    // A name question about it was answered: a name it lacks then will not come.
    bool name_answered = false;
    std::uint64_t lost = 0;
  };
  struct Open {
    Question number;
    RecorderQuestion kind;
    // The recording it is about: the one a start creates, the one a stop or name query meant.
    std::optional<std::size_t> recording;
  };
  struct Closed {
    Question number;
    std::optional<DeviceRecordingState> state;
  };

  std::optional<Open> take_oldest(RecorderQuestion kind);
  bool overtaken(Question number) const;
  // The recorder acts on commands in the order they were written: once it has answered
  // `answered`, a stop asked before it and still open was ignored (it stays unanswered), and a
  // late report of a stop closed without one can no longer come.
  void answered_in_order(Question answered);
  void forget_stale_stops(Question answered);
  void note_change(std::optional<Question> answered);
  // `asked`: the question the text answers (none: a report of the recorder's own).
  void end_current(std::optional<std::size_t> stopped_by, std::optional<Question> asked);
  // `asked`: the question the text answers, which tells of no start asked after it.
  std::size_t pre_existing(std::optional<Question> asked = std::nullopt);
  // The recording of the oldest start not answered yet (and not overtaken), asked before
  // `before` when given.
  std::optional<std::size_t> pending_start(std::optional<Question> before = std::nullopt) const;
  // The recording the recorder holds: the current one while it runs, else a pending start's.
  std::optional<std::size_t> held() const;
  // The same when `asked` was asked: a start asked after it had not reached the recorder.
  std::optional<std::size_t> held_when(Question asked) const;
  void close(Question number, std::optional<DeviceRecordingState> state);
  std::optional<std::size_t> last_of(const std::string& session) const;

  mutable std::mutex mutex_;
  // Questions and the recorder's own reports share one count; a change an answer reports counts
  // at its question's number. An answer to a question asked before the last change is overtaken.
  std::uint64_t tick_ = 0;
  std::uint64_t last_change_ = 0;
  std::optional<DeviceRecordingState> said_;
  std::deque<Open> open_;
  std::vector<Closed> closed_;
  std::vector<Recording> recordings_;
  std::optional<std::size_t> current_;
  // The recording whose end was reported last.
  std::optional<std::size_t> last_end_;
  std::optional<std::size_t> stream_;
  std::uint64_t unstreamed_lost_ = 0;
  bool transfer_allowed_ = false;
  bool link_ended_ = false;
  // Stops closed without a report of their own: a stop report that still comes before the
  // recorder answers a later question is theirs, not news.
  std::vector<Question> stops_closed_unanswered_;
  // Told on every text read and every question closed.
  mutable runtime::Notify changed_;
};

}  // namespace tavio::quorvelle
