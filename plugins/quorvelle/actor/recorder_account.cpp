/*
 * Keeps a numbered log of the questions put to a recorder and a list of the recordings they
 * concern, and turns each incoming text into changes to both. ask() opens a question; read()
 * matches a text to the oldest open one of its kind, closes it, updates the recordings and wakes
 * the waiters, which look again. Recordings are appended and never removed, so the indices in
 * current_, stream_, last_end_ and the open questions stay valid. Public methods take the
 * non-recursive mutex themselves, while private helpers expect it held, so no public method may be
 * called under the lock.
 */
#include "plugins/quorvelle/actor/recorder_account.h"

#include <algorithm>
#include <utility>

#include "plugins/quorvelle/protocol/text_protocol.h"
#include "runtime/time.h"

namespace tavio::quorvelle {

namespace {
using Kind = protocol::McuNotification::Kind;
constexpr std::string_view kAccountFileNamePrefix = "MCU&FNAME&";
// Answers kept for waiters that look late; a link asks far fewer.
constexpr std::size_t kClosedKept = 256;
}  // namespace

// Numbers come from the same counter that the recorder's own reports advance, so comparing two
// tells which came first. A start gets its recording at once, but current_ is left alone until a
// text shows that the recorder makes it.
RecorderAccount::Question RecorderAccount::ask(RecorderQuestion kind,
                                               std::optional<std::string> session) {
  std::lock_guard lock(mutex_);
  // From here on packets without a stream may be live audio again, and must not be passed over as
  // download bytes.
  if (kind == RecorderQuestion::start || kind == RecorderQuestion::resume) {
    transfer_allowed_ = false;
  }
  Open question{++tick_, kind, std::nullopt};
  if (kind == RecorderQuestion::start) {
    recordings_.push_back(Recording{std::move(session), std::nullopt});
    question.recording = recordings_.size() - 1;
  } else if (kind == RecorderQuestion::stop) {
    // A session whose start is still unanswered is found too, since its recording already exists.
    // The link is fixed now, so a start asked later cannot redirect this stop.
    question.recording = session ? last_of(*session) : std::nullopt;
    if (!question.recording) question.recording = current_;
  } else if (kind == RecorderQuestion::name) {
    question.recording = session ? last_of(*session) : std::nullopt;
    if (!question.recording) question.recording = current_;
  }
  // Appending keeps open_ in rising number order, which pending_start() and the oldest-first
  // searches depend on.
  open_.push_back(question);
  return question.number;
}

// said_ is left as it is: this knowledge is older than the link, so said_within() still waits for
// a first text.
void RecorderAccount::carried(std::string session, std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  recordings_.push_back(Recording{std::move(session), std::move(name)});
  current_ = recordings_.size() - 1;
}

// A session that is already known claims nothing more, and an owner already set is not replaced,
// unlike in joined().
void RecorderAccount::stopped_unheard(std::string session) {
  std::lock_guard lock(mutex_);
  if (last_of(session)) return;
  const auto recording = held();
  if (recording && !recordings_[*recording].ended && !recordings_[*recording].session) {
    recordings_[*recording].session = std::move(session);
  }
}

// Takes over the held recording even if it has a session, and that may be an unanswered start's
// recording. If nothing runs, a new one becomes current, so the session is known from then on.
void RecorderAccount::joined(std::string session) {
  std::lock_guard lock(mutex_);
  const auto recording = held();
  if (recording && !recordings_[*recording].ended) {
    recordings_[*recording].session = std::move(session);
    return;
  }
  recordings_.push_back(Recording{std::move(session), std::nullopt});
  current_ = recordings_.size() - 1;
}

// A session without a recording leaves stream_ empty, and stream_recording_ended() then follows
// the current recording.
void RecorderAccount::stream_opened(const std::string& session) {
  std::lock_guard lock(mutex_);
  stream_ = last_of(session);
}

void RecorderAccount::stream_closed() {
  std::lock_guard lock(mutex_);
  stream_.reset();
}

// The question leaves open_ here. The caller must pass its number to close(), or answered() stays
// false and the waiter runs to its deadline.
std::optional<RecorderAccount::Open> RecorderAccount::take_oldest(RecorderQuestion kind) {
  const auto found = std::find_if(open_.begin(), open_.end(),
                                  [kind](const Open& question) { return question.kind == kind; });
  if (found == open_.end()) return std::nullopt;
  Open question = *found;
  open_.erase(found);
  return question;
}

// An answer records its change at its question's own number, so equality must not count. With
// last_change_ at 5, question 4 is overtaken and question 5 is not.
bool RecorderAccount::overtaken(Question number) const { return last_change_ > number; }

void RecorderAccount::forget_stale_stops(Question answered) {
  std::erase_if(stops_closed_unanswered_, [answered](Question stop) { return stop < answered; });
}

// The older stops are dropped without close(), so answered() stays false for them. Left open, they
// would take the report that belongs to a later stop.
void RecorderAccount::answered_in_order(Question answered) {
  forget_stale_stops(answered);
  std::erase_if(open_, [answered](const Open& open) {
    return open.kind == RecorderQuestion::stop && open.number < answered;
  });
}

void RecorderAccount::note_change(std::optional<Question> answered) {
  // An answer tells of the recorder as it was when asked; a report of its own, of now.
  if (answered) {
    last_change_ = std::max(last_change_, *answered);
    return;
  }
  ++tick_;
  // The recorder acts on commands in order: a start still open is acted on after this report,
  // so the report overtakes nothing asked from that start on.
  const auto start = std::find_if(open_.begin(), open_.end(), [this](const Open& open) {
    return open.kind == RecorderQuestion::start && !overtaken(open.number);
  });
  // With a start open as question 2 and a report counted as tick 3, the candidate is 1, so the
  // start's answer will still count. With no start open it is 3, and questions 1 and 2 are
  // overtaken. The max keeps last_change_ from moving back.
  last_change_ = std::max(last_change_, start == open_.end() ? tick_ : start->number - 1);
}

// Once the limit is passed the oldest entry is dropped, and answered() is false for that question
// again.
void RecorderAccount::close(Question number, std::optional<DeviceRecordingState> state) {
  closed_.push_back(Closed{number, state});
  if (closed_.size() > kClosedKept) closed_.erase(closed_.begin());
}

std::optional<std::size_t> RecorderAccount::last_of(const std::string& session) const {
  for (std::size_t i = recordings_.size(); i > 0; --i) {
    if (recordings_[i - 1].session == session) return i - 1;
  }
  return std::nullopt;
}

std::optional<std::size_t> RecorderAccount::pending_start(std::optional<Question> before) const {
  for (const auto& question : open_) {
    // Numbers rise along open_, so the first one past `before` ends the search.
    if (before && question.number > *before) break;
    if (question.kind == RecorderQuestion::start && !overtaken(question.number)) {
      return question.recording;
    }
  }
  return std::nullopt;
}

// An ended current recording is the last resort. frame_without_stream() needs it to notice audio
// that arrives after a stop report.
std::optional<std::size_t> RecorderAccount::held() const {
  if (current_ && !recordings_[*current_].ended) return current_;
  if (const auto pending = pending_start()) return pending;
  return current_;
}

std::optional<std::size_t> RecorderAccount::held_when(Question asked) const {
  if (current_ && !recordings_[*current_].ended) return current_;
  if (const auto pending = pending_start(asked)) return pending;
  return current_;
}

// Always yields a valid index, adding a recording without a session when none is running or
// pending. It also moves current_, which is why callers that ignore the result still need the
// call.
std::size_t RecorderAccount::pre_existing(std::optional<Question> asked) {
  if (current_ && !recordings_[*current_].ended) return *current_;
  // A start asked and not answered yet: that is the recording the recorder makes.
  if (const auto pending = pending_start(asked)) {
    current_ = pending;
    return *current_;
  }
  recordings_.push_back(Recording{});
  current_ = recordings_.size() - 1;
  return *current_;
}

// One call can end two recordings: the current one and the one the stop was asked for. Only the
// latter's end is confirmed; with `stopped_by` empty, as after the recorder's own stop button,
// end_confirmed becomes false.
void RecorderAccount::end_current(std::optional<std::size_t> stopped_by,
                                  std::optional<Question> asked) {
  // A report of its own ends the recording the recorder makes: a start it has not answered yet
  // comes after the report in the link's order. An answer ends only what it held when asked.
  if (!stopped_by && asked) current_ = held_when(*asked);
  if (current_ && !recordings_[*current_].ended) {
    recordings_[*current_].ended = true;
    recordings_[*current_].end_confirmed = stopped_by == current_;
    last_end_ = current_;
  }
  // A stop answered before its recording's start was: that recording has ended too.
  if (stopped_by) {
    recordings_[*stopped_by].ended = true;
    recordings_[*stopped_by].end_confirmed = true;
    last_end_ = stopped_by;
  }
}

// Texts must come in the link's order, because an answer is matched to its question by kind and
// position alone. Each case closes the question first and only then decides whether the text may
// change state.
TextReading RecorderAccount::read(std::string_view text) {
  TextReading reading;
  {
    std::lock_guard lock(mutex_);
    const auto kind = protocol::parse_mcu_notification(text).kind;
    switch (kind) {
      case Kind::RecordingStarted: {
        reading.recording_report = true;
        const auto name = protocol::recording_started_file_name(text);
        const auto question = take_oldest(RecorderQuestion::start);
        std::size_t recording = 0;
        if (question) {
          close(question->number, std::nullopt);
          answered_in_order(question->number);
          // ask() gives every start a recording, so this optional is set.
          recording = *question->recording;
          // An overtaken start still gets its name below, but its recording is neither revived nor
          // made current. If stop 2 is answered before start 1, last_change_ is 2, and the start's
          // late answer leaves the recording ended.
          if (overtaken(question->number)) {
            reading.overtaken = true;
          } else {
            current_ = recording;
            recordings_[recording].ended = false;
          }
        } else {
          // Its own button, or a repeated report of the recording it makes.
          recording = pre_existing();
        }
        if (name) recordings_[recording].name = std::string(*name);
        if (!reading.overtaken) {
          said_ = DeviceRecordingState::Recording;
          note_change(question ? std::optional(question->number) : std::nullopt);
        }
        break;
      }
      case Kind::RecordingStopped: {
        reading.recording_report = true;
        // The recorder answers in order: a stop closed unanswered before the oldest open one
        // gets its report first.
        const auto oldest_open = std::find_if(open_.begin(), open_.end(), [](const Open& open) {
          return open.kind == RecorderQuestion::stop;
        });
        // With stops 4 and 5 closed without a report and stop 7 open, the next report is taken as
        // 4's and stop 7 stays open. Otherwise that report would end the recording stop 7 is
        // about.
        const bool closed_first =
            !stops_closed_unanswered_.empty() &&
            (oldest_open == open_.end() ||
             *std::min_element(stops_closed_unanswered_.begin(), stops_closed_unanswered_.end()) <
                 oldest_open->number);
        const auto question =
            closed_first ? std::nullopt : take_oldest(RecorderQuestion::stop);
        if (question) {
          close(question->number, DeviceRecordingState::Idle);
          forget_stale_stops(question->number);
        }
        if (!question && !stops_closed_unanswered_.empty()) {
          // Late after all: the answer to a stop an idle answer closed tells of nothing newer.
          stops_closed_unanswered_.erase(
              std::min_element(stops_closed_unanswered_.begin(), stops_closed_unanswered_.end()));
          reading.overtaken = true;
          break;
        }
        const auto stopped = question ? question->recording : std::nullopt;
        // The recorder stops a recording once: other stops asked of it are answered by this.
        if (stopped) {
          // These stops count as answered for their waiters, yet the recorder may still report on
          // each. If stops 3, 4 and 5 name one recording, the report answers 3, and 4 and 5 are
          // closed and remembered, so that their late reports do not end a newer recording.
          std::erase_if(open_, [&](const Open& open) {
            if (open.kind != RecorderQuestion::stop || open.recording != stopped) return false;
            close(open.number, DeviceRecordingState::Idle);
            stops_closed_unanswered_.push_back(open.number);
            return true;
          });
        }
        if (question && overtaken(question->number) && stopped && stopped != current_) {
          // The stop of an older recording, answered after a newer one began: only that older
          // one ends.
          reading.overtaken = true;
          recordings_[*stopped].ended = true;
          recordings_[*stopped].end_confirmed = true;
          break;
        }
        // Runs before note_change(), which would mark a start asked before this stop as overtaken.
        // held_when() would then miss that start's recording when the stop carried none of its
        // own.
        end_current(stopped, question ? std::optional(question->number) : std::nullopt);
        said_ = DeviceRecordingState::Idle;
        note_change(question ? std::optional(question->number) : std::nullopt);
        break;
      }
      case Kind::RecordingPaused:
      case Kind::RecordingResumed: {
        reading.recording_report = true;
        const bool pause = kind == Kind::RecordingPaused;
        const auto question =
            take_oldest(pause ? RecorderQuestion::pause : RecorderQuestion::resume);
        if (question) {
          close(question->number, std::nullopt);
          answered_in_order(question->number);
        }
        // The question is closed by now, so its waiter is released even though the text changes no
        // state.
        if (question && overtaken(question->number)) {
          reading.overtaken = true;
          break;
        }
        (void)pre_existing(question ? std::optional(question->number) : std::nullopt);
        said_ = pause ? DeviceRecordingState::Paused : DeviceRecordingState::Recording;
        note_change(question ? std::optional(question->number) : std::nullopt);
        break;
      }
      default: {
        if (text.starts_with(kAccountFileNamePrefix)) {
          reading.recording_report = true;
          const auto question = take_oldest(RecorderQuestion::name);
          if (question) {
            close(question->number, std::nullopt);
            answered_in_order(question->number);
          }
          // Set even when the name turns out empty, so that settled_name() stops waiting.
          if (question && question->recording)
            recordings_[*question->recording].name_answered = true;
          const auto rest = text.substr(kAccountFileNamePrefix.size());
          // `MCU&FNAME&REC7.mp3&40` gives `REC7.mp3`. Without a further `&`, find() returns npos
          // and the whole rest is the name.
          const auto name = rest.substr(0, rest.find('&'));
          if (name.empty()) break;
          // The recording the recorder held when it was asked.
          auto recording = question ? question->recording : current_;
          // Also true while said_ is empty: a name can be the first text on a link, and a
          // recording is then made to hold it until joined() claims it. If the recorder last said
          // idle, a name without a recording is dropped.
          if (!recording && said_ != DeviceRecordingState::Idle) {
            recording = pre_existing(question ? std::optional(question->number) : std::nullopt);
          }
          if (recording) recordings_[*recording].name = std::string(name);
          break;
        }
        const auto state = reported_recording_state(text);
        if (!state) break;
        reading.recording_report = true;
        const auto question = take_oldest(RecorderQuestion::state);
        if (question) {
          close(question->number, *state);
          // An idle answer closes the older stops below, as answered by it.
          if (*state == DeviceRecordingState::Idle) {
            forget_stale_stops(question->number);
          } else {
            answered_in_order(question->number);
          }
        }
        if (question && overtaken(question->number)) {
          reading.overtaken = true;
          break;
        }
        if (*state != DeviceRecordingState::Idle) {
          // Asked after the last end was reported, and still recording: that end is not the
          // recorder's word any more.
          if (last_end_ && !(current_ && !recordings_[*current_].ended)) {
            // Only the confirmation is withdrawn; `ended` stays set.
            recordings_[*last_end_].end_confirmed = false;
          }
          (void)pre_existing(question ? std::optional(question->number) : std::nullopt);
          said_ = *state;
          note_change(question ? std::optional(question->number) : std::nullopt);
          break;
        }
        said_ = *state;
        note_change(question ? std::optional(question->number) : std::nullopt);
        end_current(std::nullopt, question ? std::optional(question->number) : std::nullopt);
        // An idle report nobody asked for closes no stop, since it does not show that the recorder
        // has reached that stop yet.
        if (!question) break;
        // A stop asked of a recorder that was idle already may never be answered: an idle
        // answer to a later question closes it, and its recording's end is confirmed.
        std::erase_if(open_, [&](const Open& open) {
          // Stops asked after the state question stay open, as this answer tells nothing of them.
          // With start 2, stop 3 and state 4, an idle answer closes stop 3, confirms its
          // recording's end and remembers 3, so a late stop report is read as overtaken.
          if (open.kind != RecorderQuestion::stop || open.number > question->number) return false;
          if (open.recording) {
            recordings_[*open.recording].ended = true;
            recordings_[*open.recording].end_confirmed = true;
          }
          close(open.number, DeviceRecordingState::Idle);
          stops_closed_unanswered_.push_back(open.number);
          return true;
        });
        break;
      }
    }
  }
  if (reading.recording_report) {
    {
      std::lock_guard lock(mutex_);
      // An empty said_ clears the flag too, as a recorder that has said nothing may be recording.
      if (said_ != DeviceRecordingState::Idle) transfer_allowed_ = false;
    }
    // Called after the lock is released, since woken waiters take the mutex. Overtaken texts
    // notify as well, because they may have closed a question.
    changed_.notify_waiters();
  }
  return reading;
}

// Does not look at said_: the caller must already know that the recorder is idle.
void RecorderAccount::transfer_allowed() {
  std::lock_guard lock(mutex_);
  transfer_allowed_ = true;
}

void RecorderAccount::frame_streamed() {
  {
    std::lock_guard lock(mutex_);
    // While the recording is not marked ended, a packet is the normal case and changes nothing.
    if (!stream_ || transfer_allowed_ || !recordings_[*stream_].ended) return;
    auto& recording = recordings_[*stream_];
    recording.ended = false;
    recording.end_confirmed = false;
    said_ = DeviceRecordingState::Recording;
    // Counted like a report of the recorder's own, so it can overtake answers to questions asked
    // before this packet.
    note_change(std::nullopt);
  }
  changed_.notify_waiters();
}

bool RecorderAccount::frame_without_stream() {
  bool counted = false;
  {
    std::lock_guard lock(mutex_);
    // A file transfer's bytes share the live audio's notifications.
    const auto target = held();
    if (!target || transfer_allowed_) return false;
    auto& recording = recordings_[*target];
    if (recording.ended) {
      // Audio after a stop report: the recorder still records that recording.
      recording.ended = false;
      recording.end_confirmed = false;
      said_ = DeviceRecordingState::Recording;
      note_change(std::nullopt);
    }
    // With no session there is nobody to charge the loss to, though a recording marked ended has
    // been set running again above.
    if (!recording.session) return false;
    // Two tallies are kept: `lost` stays with the recording for lost_for(), while unstreamed_lost_
    // is drained by take_unstreamed_losses().
    ++recording.lost;
    ++unstreamed_lost_;
    counted = true;
  }
  changed_.notify_waiters();
  return counted;
}

bool RecorderAccount::answered(Question question) const {
  std::lock_guard lock(mutex_);
  return std::any_of(closed_.begin(), closed_.end(),
                     [question](const Closed& closed) { return closed.number == question; });
}

// Empty both for an unanswered question and for an answer that carried no state; answered() tells
// the two apart.
std::optional<DeviceRecordingState> RecorderAccount::state_answer(Question question) const {
  std::lock_guard lock(mutex_);
  for (const auto& closed : closed_) {
    if (closed.number == question) return closed.state;
  }
  return std::nullopt;
}

boost::asio::awaitable<bool> RecorderAccount::answer(Question question, runtime::Duration wait,
                                                     std::optional<std::string> ended) const {
  // Fixed once, so wake-ups caused by unrelated texts do not lengthen the wait.
  const auto deadline = runtime::saturating_add(runtime::now(), wait);
  for (;;) {
    // Registered before the look, so a text read in between still wakes this wait.
    auto notified = changed_.notified();
    // Both checks lock the mutex themselves, so it must not be held here. Looking before testing
    // the deadline gives a zero `wait` one look, and lets an answer that arrives together with the
    // timeout count.
    if (answered(question) || (ended && end_confirmed(*ended))) co_return true;
    if (runtime::now() >= deadline) co_return false;
    auto waiting = runtime::timeout_at(deadline, std::move(notified));
    (void)co_await std::move(waiting);
  }
}

// said_ is never emptied again, so once any state was heard on the link this completes without
// waiting.
boost::asio::awaitable<bool> RecorderAccount::said_within(runtime::Duration wait) const {
  const auto deadline = runtime::saturating_add(runtime::now(), wait);
  for (;;) {
    auto notified = changed_.notified();
    if (said()) co_return true;
    if (runtime::now() >= deadline) co_return false;
    auto waiting = runtime::timeout_at(deadline, std::move(notified));
    (void)co_await std::move(waiting);
  }
}

boost::asio::awaitable<std::optional<std::string>> RecorderAccount::settled_name(
    std::string session) const {
  for (;;) {
    auto notified = changed_.notified();
    {
      // The lock ends with this block, before the co_await. Held across the suspension, it would
      // block read(), which brings the wake-up.
      std::lock_guard lock(mutex_);
      // Looked up again on each pass, so if the session gets a newer recording the wait moves on
      // to that one.
      const auto recording = last_of(session);
      if (!recording) co_return std::nullopt;
      const auto& held = recordings_[*recording];
      // Tested before the flags, so a name that arrived before the link ended is still returned.
      if (held.name) co_return held.name;
      if (held.name_answered || link_ended_) co_return std::nullopt;
    }
    co_await std::move(notified);
  }
}

// Only settled_name() looks at this flag. The timed waits wake, look again and run on to their
// deadlines.
void RecorderAccount::link_ended() {
  {
    std::lock_guard lock(mutex_);
    link_ended_ = true;
  }
  changed_.notify_waiters();
}

std::optional<DeviceRecordingState> RecorderAccount::said() const {
  std::lock_guard lock(mutex_);
  return said_;
}

bool RecorderAccount::may_record() const {
  std::lock_guard lock(mutex_);
  if (!said_ || *said_ != DeviceRecordingState::Idle) return true;
  // A start left open across an unasked idle report still counts, because note_change() keeps it
  // from being overtaken. A resume asked before such a report, with no start open, does not.
  return std::any_of(open_.begin(), open_.end(), [this](const Open& question) {
    return (question.kind == RecorderQuestion::start ||
            question.kind == RecorderQuestion::resume) &&
           !overtaken(question.number);
  });
}

bool RecorderAccount::stream_recording_ended() const {
  std::lock_guard lock(mutex_);
  // An open stream is judged by its own recording, even when another one is current. With neither
  // a stream nor a recording, an empty said_ gives false.
  if (stream_) return recordings_[*stream_].ended;
  // A stream no start told of follows the recording the recorder makes.
  return current_ ? recordings_[*current_].ended : said_ == DeviceRecordingState::Idle;
}

bool RecorderAccount::holds_stopped_session_recording() const {
  std::lock_guard lock(mutex_);
  const auto stopped = [this](std::size_t index) {
    const auto& recording = recordings_[index];
    // An empty stream_ differs from every index, so a closed stream passes this test. An
    // unanswered start's recording can pass too, since held() offers it.
    return index != stream_ && !recording.ended && recording.session.has_value();
  };
  const auto recording = held();
  return recording && stopped(*recording);
}

// Looks at the last recording only: an earlier confirmed end no longer counts once the session has
// another recording.
bool RecorderAccount::end_confirmed(const std::string& session) const {
  std::lock_guard lock(mutex_);
  const auto recording = last_of(session);
  return recording && recordings_[*recording].ended && recordings_[*recording].end_confirmed;
}

bool RecorderAccount::knows(const std::string& session) const {
  std::lock_guard lock(mutex_);
  return last_of(session).has_value();
}

std::optional<std::string> RecorderAccount::name_of(const std::string& session) const {
  std::lock_guard lock(mutex_);
  const auto recording = last_of(session);
  if (!recording) return std::nullopt;
  return recordings_[*recording].name;
}

// held() can fall back to an ended recording, so the session is still returned after its stop,
// until another recording takes over.
std::optional<std::string> RecorderAccount::current_session() const {
  std::lock_guard lock(mutex_);
  const auto recording = held();
  if (!recording) return std::nullopt;
  return recordings_[*recording].session;
}

// Stricter than current_session(): neither an ended recording nor an unanswered start's gives a
// name here.
std::optional<std::string> RecorderAccount::current_name() const {
  std::lock_guard lock(mutex_);
  if (!current_ || recordings_[*current_].ended) return std::nullopt;
  return recordings_[*current_].name;
}

// Sums over all recordings of the session, where name_of() and end_confirmed() use the last one.
// An unknown session gives 0.
std::uint64_t RecorderAccount::lost_for(const std::string& session) const {
  std::lock_guard lock(mutex_);
  std::uint64_t lost = 0;
  for (const auto& recording : recordings_) {
    if (recording.session == session) lost += recording.lost;
  }
  return lost;
}

// Reading resets the count, so a second caller would miss these packets; the tallies behind
// lost_for() are untouched.
std::uint64_t RecorderAccount::take_unstreamed_losses() {
  std::lock_guard lock(mutex_);
  return std::exchange(unstreamed_lost_, 0);
}

}  // namespace tavio::quorvelle
