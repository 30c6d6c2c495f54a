// The recorder account by itself: the roads where an answer could be taken for the wrong
// question, and seeded random runs against a recorder model that answers late, out of order or
// not at all, and whose buttons report on their own.
#include "plugins/quorvelle/actor/recorder_account.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace tavio::quorvelle {
namespace {

using Q = RecorderQuestion;
using State = DeviceRecordingState;

// A's stop is given up on, its state question too; B's start stops the recording first. The
// texts arrive late, in the link's order, after B's start was asked.
TEST(RecorderAccount, AnswersToGivenUpQuestionsConfirmNothingNewerAndNeverEndTheNextRecording) {
  RecorderAccount account;
  (void)account.read("MCU&STE&0");
  (void)account.ask(Q::start, "A");
  account.stream_opened("A");
  (void)account.read("MCU&STA&A.mp3");
  const auto a_stop = account.ask(Q::stop, "A");
  account.stream_closed();
  const auto a_state = account.ask(Q::state);
  EXPECT_FALSE(account.answered(a_stop));
  EXPECT_TRUE(account.holds_stopped_session_recording());
  // B's start: its own stop of A's recording first.
  const auto b_prestop = account.ask(Q::stop, "A");
  (void)account.read("MCU&STO");  // A's own stop, late
  EXPECT_TRUE(account.answered(a_stop));
  EXPECT_TRUE(account.answered(b_prestop)) << "a recording is stopped once";
  EXPECT_TRUE(account.end_confirmed("A"));
  // A's state question, late: asked after A's stop, so it tells of a later recorder.
  EXPECT_FALSE(account.read("MCU&STE&0").overtaken);
  EXPECT_TRUE(account.answered(a_state));
  (void)account.ask(Q::start, "B");
  account.stream_opened("B");
  // The pre-stop's own answer, after B's start was asked: it tells of nothing newer.
  EXPECT_TRUE(account.read("MCU&STO").overtaken);
  (void)account.read("MCU&STA&B.mp3");
  EXPECT_FALSE(account.stream_recording_ended());
  EXPECT_EQ(account.current_session(), "B");
  EXPECT_EQ(account.name_of("A"), "A.mp3");
  EXPECT_EQ(account.name_of("B"), "B.mp3");
  // A state answer to a question asked before B's start was reported changes nothing.
  const auto late = account.ask(Q::state);
  (void)account.read("MCU&STA");  // a repeated report: a change after that question
  EXPECT_TRUE(account.read("MCU&STE&0").overtaken);
  EXPECT_TRUE(account.answered(late));
  EXPECT_EQ(account.said(), State::Recording);
  EXPECT_FALSE(account.stream_recording_ended());
}

// On a new link nothing is known yet; a question asked before the next start is answered only
// after that start: the recorder acted on it before the start, so it ends nothing the start
// began, whether it is a stop report or an idle state.
TEST(RecorderAccount, AnAnswerToAQuestionAskedBeforeAStartNeverEndsWhatTheStartBegan) {
  for (const auto& [kind, answer] : {std::pair{Q::stop, "MCU&STO"}, {Q::state, "MCU&STE&0"}}) {
    SCOPED_TRACE(answer);
    RecorderAccount account;
    const auto earlier = account.ask(kind, kind == Q::stop ? std::optional<std::string>("A")
                                                           : std::nullopt);
    (void)account.ask(Q::start, "B");
    account.stream_opened("B");
    (void)account.read(answer);
    EXPECT_TRUE(account.answered(earlier));
    EXPECT_FALSE(account.stream_recording_ended());
    EXPECT_TRUE(account.may_record());
    (void)account.read("MCU&STA&B.mp3");
    EXPECT_EQ(account.current_session(), "B");
    EXPECT_EQ(account.name_of("B"), "B.mp3");
    EXPECT_FALSE(account.stream_recording_ended());
  }
}

// The same on a new link whose state question and stop were both asked before the start, the
// state answering "recording": that is the recording the stop ended, not the start's.
TEST(RecorderAccount, ARecordingStateAskedBeforeAStartIsNotTheStartsRecording) {
  RecorderAccount account;
  (void)account.ask(Q::state);
  (void)account.ask(Q::stop, "A");
  (void)account.ask(Q::start, "B");
  account.stream_opened("B");
  (void)account.read("MCU&STE&1");
  (void)account.read("MCU&STO");
  EXPECT_FALSE(account.stream_recording_ended());
  (void)account.read("MCU&STA&B.mp3");
  EXPECT_EQ(account.current_session(), "B");
  EXPECT_FALSE(account.stream_recording_ended());
}

// A stop report, then the answer to a state question asked after it says the recorder still
// records: the report was no end, and the stop is not confirmed. Also when the report comes
// before the start's own answer, behind a late answer to a question asked before the start.
TEST(RecorderAccount, AStateAnswerThatStillRecordsTakesBackTheStopsConfirmation) {
  for (const bool start_answered_first : {true, false}) {
    SCOPED_TRACE(start_answered_first ? "start answered first" : "start answered last");
    RecorderAccount account;
    const auto before_start = account.ask(Q::state);
    if (start_answered_first) (void)account.read("MCU&STE&0");
    (void)account.ask(Q::start, "A");
    account.stream_opened("A");
    if (start_answered_first) (void)account.read("MCU&STA&A.mp3");
    (void)account.ask(Q::stop, "A");
    if (!start_answered_first) (void)account.read("MCU&STE&0");
    EXPECT_TRUE(account.answered(before_start));
    (void)account.read("MCU&STO");
    if (!start_answered_first) (void)account.read("MCU&STA&A.mp3");
    EXPECT_TRUE(account.end_confirmed("A"));
    (void)account.ask(Q::state);
    EXPECT_FALSE(account.read("MCU&STE&1").overtaken);
    EXPECT_FALSE(account.end_confirmed("A"));
    EXPECT_TRUE(account.may_record());
  }
}

// A stop report nobody asked for ends the stream's recording; the audio that still comes
// proves the recorder records it, and is counted lost against it.
TEST(RecorderAccount, AudioAfterAStopReportIsCountedLostAndUndoesTheEnd) {
  RecorderAccount account;
  (void)account.read("MCU&STE&0");
  (void)account.ask(Q::start, "B");
  account.stream_opened("B");
  (void)account.read("MCU&STA&B.mp3");
  (void)account.read("MCU&STO");
  EXPECT_TRUE(account.stream_recording_ended());
  EXPECT_FALSE(account.end_confirmed("B")) << "no stop of B's asked for that report";
  account.stream_closed();
  EXPECT_TRUE(account.frame_without_stream());
  EXPECT_TRUE(account.frame_without_stream());
  EXPECT_EQ(account.lost_for("B"), 2u);
  EXPECT_EQ(account.take_unstreamed_losses(), 2u);
  EXPECT_TRUE(account.may_record());
  EXPECT_TRUE(account.holds_stopped_session_recording());
  const auto stop = account.ask(Q::stop, "B");
  (void)account.read("MCU&STO");
  EXPECT_TRUE(account.answered(stop));
  EXPECT_TRUE(account.end_confirmed("B"));
  EXPECT_EQ(account.lost_for("B"), 2u) << "the loss stays the recording's";
}

// A name that comes after the stop, and after an idle answer, is still its start's session's;
// a stop asked of an idle recorder is closed by an idle answer to a later question.
TEST(RecorderAccount, ALateNameGoesToTheSessionWhoseStartItAnswers) {
  RecorderAccount account;
  (void)account.read("MCU&STE&0");
  EXPECT_FALSE(account.may_record());
  (void)account.ask(Q::start, "A");
  EXPECT_TRUE(account.may_record()) << "a start is asked";
  const auto stop = account.ask(Q::stop, "A");
  const auto state = account.ask(Q::state);
  (void)account.read("MCU&STE&0");
  EXPECT_EQ(account.state_answer(state), State::Idle);
  EXPECT_TRUE(account.answered(stop)) << "the idle answer closed the older stop";
  EXPECT_TRUE(account.end_confirmed("A"));
  EXPECT_FALSE(account.may_record());
  const auto reading = account.read("MCU&STA&A.mp3");
  EXPECT_TRUE(reading.overtaken);
  EXPECT_EQ(account.name_of("A"), "A.mp3");
  EXPECT_EQ(account.current_session(), std::nullopt);
  EXPECT_EQ(account.said(), State::Idle);
  // A recording the recorder began itself is no session's.
  (void)account.read("MCU&STA&OWN.mp3");
  EXPECT_EQ(account.current_session(), std::nullopt);
  EXPECT_EQ(account.current_name(), "OWN.mp3");
  EXPECT_FALSE(account.frame_without_stream()) << "no session's recording";
}

TEST(RecorderAccount, TheRecorderMayRecordUntilItSaysOtherwise) {
  RecorderAccount account;
  EXPECT_EQ(account.said(), std::nullopt);
  EXPECT_TRUE(account.may_record());
  const auto name = account.ask(Q::name);
  (void)account.read("MCU&STE&1");
  EXPECT_TRUE(account.may_record());
  (void)account.read("MCU&FNAME&PRE.mp3&12");
  EXPECT_TRUE(account.answered(name));
  EXPECT_EQ(account.current_name(), "PRE.mp3");
  EXPECT_TRUE(account.read("MCU&STE&").recording_report == false) << "no number: no answer";
  (void)account.read("MCU&STE&0");
  EXPECT_FALSE(account.may_record());
}

// The recorder model: it acts on each command it hears at once and answers after a delay, in
// the order it acted (one link, one sender: a late answer holds up the texts behind it); some
// answers it never gives; its stop button reports on its own. It never contradicts itself.
struct ModelRecorder {
  struct Out {
    int due;
    std::string text;
    bool button;
  };
  bool recording = false;
  std::string name;
  int files = 0;
  std::vector<Out> out;
  std::map<std::string, std::string> name_of_session;

  int last_due = 0;
  void send(int due, std::string text, bool button) {
    last_due = std::max(last_due, due);
    out.push_back({last_due, std::move(text), button});
  }
  void hear(const std::string& command, const std::string& session, int now, int delay) {
    if (command == "APP&STA") {
      if (!recording) name = "R" + std::to_string(++files) + ".mp3";
      recording = true;
      name_of_session[session] = name;
      send(now + delay, "MCU&STA&" + name, false);
    } else if (command == "APP&STO") {
      // An idle recorder has nothing to report.
      if (recording) send(now + delay, "MCU&STO", false);
      recording = false;
    } else if (command == "APP&STE") {
      send(now + delay, recording ? "MCU&STE&1" : "MCU&STE&0", false);
    }
  }
  void press(int now) {
    recording = !recording;
    if (recording) name = "R" + std::to_string(++files) + ".mp3";
    send(now, recording ? "MCU&STA&" + name : "MCU&STO", true);
  }
  // The texts due now.
  std::vector<Out> due(int now) {
    std::vector<Out> ready;
    while (!out.empty() && out.front().due <= now) {
      ready.push_back(out.front());
      out.erase(out.begin());
    }
    return ready;
  }
  bool button_report_pending() const {
    return std::any_of(out.begin(), out.end(), [](const Out& o) { return o.button; });
  }
};

// One seeded run: sessions started and stopped as the device manager does (a stop waits for the
// report, then asks the state; a start first stops a recording its session's stop left).
void run_seed(unsigned seed) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const auto chance = [&](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(random) < percent;
  };
  const auto delay = [&] { return std::uniform_int_distribution<int>(0, 12)(random); };
  RecorderAccount account;
  ModelRecorder recorder;
  int now = 0;
  int sessions = 0;
  std::optional<std::string> active;
  struct Stopping {
    std::string session;
    RecorderAccount::Question stop;
    std::optional<RecorderAccount::Question> state;
    int deadline;
  };
  std::optional<Stopping> stopping;
  // What happened, for the failure message.
  std::string story;
  const auto send = [&](RecorderQuestion kind, const std::string& command,
                        const std::string& session) {
    (void)account.ask(kind, session);
    story += std::to_string(now) + " >" + command + " " + session + "\n";
    // A start's answer is never lost here: with no question id, a lost one would take the
    // next start's answer, and only a name query settles that.
    if (kind == Q::start || !chance(15)) recorder.hear(command, session, now, delay());
  };
  std::vector<std::string> stopped;
  send(Q::state, "APP&STE", "");
  for (int step = 0; step < 200; ++step, ++now) {
    for (const auto& text : recorder.due(now)) {
      (void)account.read(text.text);
      story += std::to_string(now) + " <" + text.text + "\n";
    }
    if (recorder.recording && !active && !stopping) (void)account.frame_without_stream();
    if (stopping) {
      const bool answered = account.answered(stopping->stop) ||
                            (stopping->state && account.state_answer(*stopping->state) ==
                                                    DeviceRecordingState::Idle);
      if (answered || now >= stopping->deadline) {
        if (!answered && !stopping->state) {
          stopping->state = account.ask(Q::state);
          story += std::to_string(now) + " >APP&STE\n";
          if (!chance(15)) recorder.hear("APP&STE", "", now, delay());
          stopping->deadline = now + 2;
        } else {
          account.stream_closed();
          stopped.push_back(stopping->session);
          stopping.reset();
        }
      }
    } else if (active && chance(10)) {
      stopping = Stopping{*active, account.ask(Q::stop, *active), std::nullopt, now + 5};
      story += std::to_string(now) + " >APP&STO " + *active + "\n";
      if (!chance(15)) recorder.hear("APP&STO", *active, now, delay());
      active.reset();
    } else if (!active && chance(10)) {
      if (account.holds_stopped_session_recording()) {
        send(Q::stop, "APP&STO", account.current_session().value_or(""));
      }
      active = "S" + std::to_string(++sessions);
      send(Q::start, "APP&STA", *active);
      account.stream_opened(*active);
    } else if (recorder.recording && chance(2)) {
      // Its stop button: a report that answers no question, or an older one (a start button
      // cannot be told from a late start answer, so the model leaves it out).
      recorder.press(now);
      story += std::to_string(now) + " button\n";
    }

    for (const auto& session : stopped) {
      const auto named = account.name_of(session);
      if (named) {
        ASSERT_EQ(*named, recorder.name_of_session[session])
            << session << " carries another start's name\n" << story;
      }
      if (account.end_confirmed(session)) {
        ASSERT_FALSE(recorder.recording && recorder.name == recorder.name_of_session[session])
            << session << "'s end is confirmed while the recorder still records it\n" << story;
      }
    }
    if (!account.may_record() && !recorder.button_report_pending()) {
      ASSERT_FALSE(recorder.recording) << "at step " << step << ": taken for idle while recording\n" << story;
    }
  }
  // Once every answer is in, a state question that got its own answer says what the recorder
  // does. (An answer lost earlier leaves its question open, and each later answer goes to the
  // question before its own: those are overtaken by any change reported after them.)
  const auto last = account.ask(Q::state);
  recorder.hear("APP&STE", "", now, delay());
  for (int rest = 0; rest < 20; ++rest, ++now) {
    for (const auto& text : recorder.due(now)) (void)account.read(text.text);
  }
  if (account.answered(last)) {
    EXPECT_EQ(account.may_record(), recorder.recording) << story;
  }
  EXPECT_TRUE(account.may_record() || !recorder.recording) << story;
}

TEST(RecorderAccount, SeededRunsAgainstALateAndForgetfulRecorder) {
  // --gtest_random_seed picks the first seed.
  const int flag = GTEST_FLAG_GET(random_seed);
  const unsigned first = flag > 0 ? static_cast<unsigned>(flag) : 1;
  for (unsigned seed = first; seed < first + 300; ++seed) {
    run_seed(seed);
    if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) {
      ADD_FAILURE() << "reproduce with --gtest_random_seed=" << seed;
      return;
    }
  }
}

}  // namespace
}  // namespace tavio::quorvelle
