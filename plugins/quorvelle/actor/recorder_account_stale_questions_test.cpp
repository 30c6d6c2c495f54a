// The account after a question that will never be answered: texts arrive in the link's order,
// so once the recorder has answered a later question, an older one's answer can no longer come,
// and a later report is news, never that older question's answer.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "plugins/quorvelle/actor/recorder_account.h"

namespace tavio::quorvelle {
namespace {

using Q = RecorderQuestion;
using State = DeviceRecordingState;

// A records and its stream is open.
void record_a(RecorderAccount& account) {
  (void)account.read("MCU&STE&0");
  (void)account.ask(Q::start, "A");
  account.stream_opened("A");
  (void)account.read("MCU&STA&A.mp3");
}

// A's stop of a recorder that had stopped already (its own button ended A first): an idle
// recorder may never answer it.
void a_stopped_by_its_button_then_by_the_app(RecorderAccount& account) {
  record_a(account);
  (void)account.read("MCU&STO");
  account.stream_closed();
  (void)account.ask(Q::stop, "A");
}

// A's stop given up on; its state question answered idle, with no stop report before it.
void a_stop_closed_by_an_idle_answer(RecorderAccount& account) {
  record_a(account);
  (void)account.ask(Q::stop, "A");
  account.stream_closed();
  (void)account.ask(Q::state);
  (void)account.read("MCU&STE&0");
}

// A's late stop report answers both A's stop and the next start's pre-stop; the recorder, idle
// by then, never answers the pre-stop.
void a_stop_report_answering_the_pre_stop_too(RecorderAccount& account) {
  record_a(account);
  (void)account.ask(Q::stop, "A");
  account.stream_closed();
  (void)account.ask(Q::stop, "A");
  (void)account.read("MCU&STO");
}

// B's start, answered at once, and its stream open.
void record_b(RecorderAccount& account) {
  (void)account.ask(Q::start, "B");
  account.stream_opened("B");
  (void)account.read("MCU&STA&B.mp3");
}

struct Road {
  const char* name;
  std::function<void(RecorderAccount&)> before_b;
};

const Road kRoads[] = {
    {"A stopped by its button, then by the app", a_stopped_by_its_button_then_by_the_app},
    {"A's stop closed by an idle answer", a_stop_closed_by_an_idle_answer},
    {"A's stop report answered the pre-stop too", a_stop_report_answering_the_pre_stop_too},
};

// B began after the recorder answered its start: no older stop can still be answered, so B's
// own stop report confirms B's end.
TEST(RecorderAccountStaleQuestions, BsStopReportConfirmsBsEndWhateverAStopLeftOpen) {
  for (const auto& road : kRoads) {
    SCOPED_TRACE(road.name);
    RecorderAccount account;
    road.before_b(account);
    record_b(account);
    const auto b_stop = account.ask(Q::stop, "B");
    const auto reading = account.read("MCU&STO");
    EXPECT_FALSE(reading.overtaken);
    EXPECT_TRUE(account.answered(b_stop));
    EXPECT_TRUE(account.end_confirmed("B"));
    EXPECT_TRUE(account.stream_recording_ended());
    EXPECT_EQ(account.said(), State::Idle);
  }
}

// The recorder's own stop button during B: B's recording has ended, whatever an older stop
// left behind.
TEST(RecorderAccountStaleQuestions, TheStopButtonDuringBEndsB) {
  for (const auto& road : kRoads) {
    SCOPED_TRACE(road.name);
    RecorderAccount account;
    road.before_b(account);
    record_b(account);
    const auto reading = account.read("MCU&STO");
    EXPECT_FALSE(reading.overtaken);
    EXPECT_TRUE(account.stream_recording_ended());
    EXPECT_EQ(account.said(), State::Idle);
    EXPECT_FALSE(account.may_record());
  }
}

// Three stops of A, the first ignored: the report that answers the second is taken as the first's
// and closes the other two. The third's own report, late behind them, comes after B's start and
// stop were asked, before B's start is answered: by the link's order it is that older stop's, so
// B's recording is neither ended nor confirmed by it.
TEST(RecorderAccountStaleQuestions, AnOlderStopsLateReportDoesNotAnswerBsStop) {
  RecorderAccount account;
  record_a(account);
  (void)account.ask(Q::stop, "A");
  (void)account.ask(Q::stop, "A");
  (void)account.ask(Q::stop, "A");
  (void)account.read("MCU&STO");
  account.stream_closed();
  EXPECT_TRUE(account.end_confirmed("A"));
  (void)account.ask(Q::start, "B");
  account.stream_opened("B");
  const auto b_stop = account.ask(Q::stop, "B");
  EXPECT_TRUE(account.read("MCU&STO").overtaken);
  (void)account.read("MCU&STA&B.mp3");
  EXPECT_FALSE(account.answered(b_stop));
  EXPECT_FALSE(account.end_confirmed("B"));
  EXPECT_FALSE(account.stream_recording_ended());
  EXPECT_TRUE(account.may_record());
  EXPECT_EQ(account.name_of("B"), "B.mp3");
}

// The recorder's own stop report before it answered B's start: it acted on the start after that
// report, so B's recording goes on, and the start's answer still names it.
TEST(RecorderAccountStaleQuestions, AReportBeforeTheStartsAnswerDoesNotEndWhatTheStartBegins) {
  for (const char* report : {"MCU&STO", "MCU&STE&0"}) {
    SCOPED_TRACE(report);
    RecorderAccount account;
    (void)account.read("MCU&STE&0");
    (void)account.ask(Q::start, "B");
    account.stream_opened("B");
    (void)account.read(report);
    EXPECT_FALSE(account.stream_recording_ended());
    EXPECT_TRUE(account.may_record());
    EXPECT_FALSE(account.read("MCU&STA&B.mp3").overtaken);
    EXPECT_EQ(account.current_session(), "B");
    EXPECT_EQ(account.name_of("B"), "B.mp3");
    EXPECT_FALSE(account.stream_recording_ended());
    EXPECT_EQ(account.said(), State::Recording);
  }
}

// On a new link the post-connect name query is asked before the state query, with nothing known
// yet: its answer names the recording the recorder holds, which a session may then join.
TEST(RecorderAccountStaleQuestions, ThePostConnectNameNamesTheRecordingASessionJoins) {
  RecorderAccount account;
  (void)account.ask(Q::name);
  (void)account.ask(Q::state);
  (void)account.read("MCU&FNAME&REC7.mp3&40");
  (void)account.read("MCU&STE&1");
  EXPECT_EQ(account.current_name(), "REC7.mp3");
  account.joined("S");
  EXPECT_EQ(account.name_of("S"), "REC7.mp3");
}

}  // namespace
}  // namespace tavio::quorvelle
