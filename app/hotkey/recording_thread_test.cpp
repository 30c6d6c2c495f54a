#include "app/hotkey/recording_thread.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "app/hotkey/fake_hotkey_dictation.h"
#include "testing/log_capture.h"
#include "testing/time_bounds.h"

namespace tavio::app::hotkey {
namespace {

using namespace std::chrono_literals;
using Msg = RecordingThreadMessage;
using Calls = std::vector<std::string>;

constexpr std::string_view kStarted =
    R"(dictation:start {"dictationId":"d1","dictationRecordingId":"r1","recordingStarted":true})";

using Setup = std::function<void(FakeHotkeyDictation&, ListenerState&)>;

struct Case {
  Case(std::string name, Setup setup, std::vector<Msg> messages, Calls calls,
       RecordingPhase phase_after = RecordingPhase::Idle, std::string log = {})
      : name(std::move(name)),
        setup(std::move(setup)),
        messages(std::move(messages)),
        calls(std::move(calls)),
        phase_after(phase_after),
        log(std::move(log)) {}
  std::string name;
  Setup setup;
  std::vector<Msg> messages;
  Calls calls;
  RecordingPhase phase_after;
  std::string log;  // a line the handling writes
};

// Runs the thread over the messages, waits for the expected calls (or a little longer when none
// are expected), then closes the channel and waits for the thread to end.
void run_case(const Case& c) {
  SCOPED_TRACE(c.name);
  testing::LogCapture log;
  FakeHotkeyDictation dictation;
  ListenerState listener;
  listener.dictation_enabled = true;
  if (c.setup) c.setup(dictation, listener);
  auto state = std::make_shared<HotkeyRecordingState>();
  state->phase = RecordingPhase::Holding;
  auto [tx, rx] = runtime::mpsc::unbounded_channel<RecordingThreadMessage>();
  std::thread thread([&, rx = std::move(rx)]() mutable {
    run_hotkey_recording_thread(std::move(rx), state, listener, dictation);
  });
  for (auto m : c.messages) ASSERT_TRUE(tx.try_send(m).has_value());
  if (c.calls.empty()) {
    std::this_thread::sleep_for(600ms);
  } else {
    EXPECT_TRUE(dictation.wait_calls(c.calls.size()));
  }
  { auto closing = std::move(tx); }
  thread.join();
  EXPECT_EQ(dictation.calls(), c.calls);
  EXPECT_EQ(state->current_phase(), c.phase_after);
  if (!c.log.empty()) {
    EXPECT_TRUE(log.contains(c.log)) << c.log;
  }
}

TEST(HotkeyRecordingThread, StartChecksInOrder) {
  const std::vector<Case> cases = {
      {"a start runs the dictation, cue, widget and event", nullptr, {Msg::StartRecording},
       Calls{"start", "cue:start", "widget", std::string(kStarted)}, RecordingPhase::Holding,
       "[Dictation] Native dictation recording started successfully (immediate)"},
      {"dictation switched off: silent",
       [](FakeHotkeyDictation&, ListenerState& l) { l.dictation_enabled = false; }, {Msg::StartRecording}, Calls{}},
      {"widget not warmed: silent",
       [](FakeHotkeyDictation& d, ListenerState&) { d.ready = false; }, {Msg::StartRecording}, Calls{},
       RecordingPhase::Idle, "[Dictation] Widget not warmed — silent no-op"},
      {"busy pipeline",
       [](FakeHotkeyDictation& d, ListenerState&) { d.state = 2; }, {Msg::StartRecording},
       Calls{"cue:error",
             R"(dictation:start {"error":"Dictation pipeline busy - previous dictation still processing","recordingStarted":false})"},
       RecordingPhase::Idle, "[Dictation] Pipeline busy - rejecting start"},
      {"no run time",
       [](FakeHotkeyDictation& d, ListenerState&) { d.runtime_error = "no threads"; }, {Msg::StartRecording},
       Calls{"cue:error", R"(dictation:start {"error":"no threads","recordingStarted":false})"},
       RecordingPhase::Idle, "[Dictation] Failed to get dictation runtime: no threads"},
      {"start refused",
       [](FakeHotkeyDictation& d, ListenerState&) { d.start_error = "Dictation not configured - missing transcription settings"; },
       {Msg::StartRecording},
       Calls{"start", "cue:error",
             R"(dictation:start {"error":"Dictation not configured - missing transcription settings","recordingStarted":false})"},
       RecordingPhase::Idle,
       "[Dictation] Failed to start native dictation: Dictation not configured"},
  };
  for (const auto& c : cases) run_case(c);
}

TEST(HotkeyRecordingThread, TheDoubleTapWindowAndTheStops) {
  const std::vector<Case> cases = {
      {"tap with no second press: stopped when the window expires", nullptr, {Msg::TapReleased},
       Calls{"stop"}, RecordingPhase::Idle,
       "[Dictation] Double-tap window expired - stopping recording"},
      {"second press in time: hands-free with the current ids",
       [](FakeHotkeyDictation& d, ListenerState&) { d.ids = DictationIds{"d9", "r9"}; },
       {Msg::TapReleased, Msg::DoubleTapConfirmed},
       Calls{R"(dictation:handsfree-start {"dictationId":"d9","dictationRecordingId":"r9","recordingStarted":true})"},
       RecordingPhase::Holding},
      {"hands-free without current ids leaves them out", nullptr,
       {Msg::TapReleased, Msg::DoubleTapConfirmed},
       Calls{R"(dictation:handsfree-start {"recordingStarted":true})"}, RecordingPhase::Holding},
      {"StopHandsfree inside the window counts as the time-out", nullptr,
       {Msg::TapReleased, Msg::StopHandsfree}, Calls{"stop"}},
      {"any other message inside the window stops", nullptr,
       {Msg::TapReleased, Msg::HoldReleased}, Calls{"stop"}, RecordingPhase::Idle,
       "[Dictation] Unexpected message during double-tap wait, stopping recording"},
      {"hold released: stopped, phase untouched", nullptr, {Msg::HoldReleased}, Calls{"stop"},
       RecordingPhase::Holding},
      {"StopHandsfree while recording stops",
       [](FakeHotkeyDictation& d, ListenerState&) { d.state = kPipelineRecording; }, {Msg::StopHandsfree}, Calls{"stop"}},
      {"StopHandsfree when no longer recording does nothing", nullptr, {Msg::StopHandsfree},
       Calls{}, RecordingPhase::Idle,
       "[Dictation] Pipeline not recording — skipping stop (already cancelled?)"},
      {"DoubleTapConfirmed out of context is ignored", nullptr, {Msg::DoubleTapConfirmed},
       Calls{}, RecordingPhase::Holding, "DoubleTapConfirmed received out of context, ignoring"},
      {"a stop without a run time reports the result event",
       [](FakeHotkeyDictation& d, ListenerState&) {
         d.runtime_error = "gone";
         d.ids = DictationIds{"d", "r"};
       },
       {Msg::HoldReleased},
       Calls{"cue:error",
             R"(dictation:result {"dictationId":"d","dictationRecordingId":"r","result":{"errorCode":"DICTATION_RUNTIME_UNAVAILABLE","reason":"gone","type":"error"}})"},
       RecordingPhase::Holding},
  };
  for (const auto& c : cases) run_case(c);
}

TEST(HotkeyRecordingThread, AWorkerEndingDuringTheWindowRequestsNoStop) {
  FakeHotkeyDictation dictation;
  ListenerState listener;
  auto state = std::make_shared<HotkeyRecordingState>();
  state->phase = RecordingPhase::AwaitingSecondTap;
  auto [tx, rx] = runtime::mpsc::unbounded_channel<RecordingThreadMessage>();
  ASSERT_TRUE(tx.try_send(Msg::TapReleased).has_value());
  { auto closing = std::move(tx); }
  const auto began = std::chrono::steady_clock::now();
  run_hotkey_recording_thread(std::move(rx), state, listener, dictation);
  // A window that ran out would have asked for a stop, which the calls show; the clock only
  // catches a thread that never noticed its channel close.
  EXPECT_LT(std::chrono::steady_clock::now() - began, testing::kBusyMachineAllowance);
  EXPECT_TRUE(dictation.calls().empty());
  EXPECT_EQ(state->current_phase(), RecordingPhase::Idle);
}

}  // namespace
}  // namespace tavio::app::hotkey
