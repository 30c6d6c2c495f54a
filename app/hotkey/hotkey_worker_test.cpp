/*
 * Feeds hook messages straight into a HotkeyWorker and checks what comes out: messages on the
 * recording channel, the shared gesture phase, the hook's capture flags and the calls noted by the
 * fake dictation. Each case builds a fresh WorkerRig, so no gesture carries over. Time stands
 * still unless a test adds to the rig's clock, which makes hold lengths exact to the millisecond.
 */
#include "app/hotkey/hotkey_worker.h"

#include <gtest/gtest.h>

#include "app/hotkey/fake_hotkey_dictation.h"

namespace tavio::app::hotkey {
namespace {

using namespace std::chrono_literals;
using Msg = RecordingThreadMessage;

// The clock lambda captures this and the worker is handed the rig's own members, so a rig must
// stay where it was built. The worker is declared after the hook, listener and dictation and is
// therefore destroyed before them.
struct WorkerRig {
  WorkerRig() {
    auto [tx, rx] = runtime::mpsc::unbounded_channel<RecordingThreadMessage>();
    receiver = std::make_unique<runtime::mpsc::Receiver<RecordingThreadMessage>>(std::move(rx));
    // With this flag off a press is ignored, so every rig starts with it on.
    listener.dictation_enabled = true;
    worker = std::make_unique<HotkeyWorker>(hook, listener, dictation, state, std::move(tx),
                                            [this] { return now; });
  }
  void press() { worker->handle({HotkeyThreadMessage::ChordDown}); }
  void release() { worker->handle({HotkeyThreadMessage::ChordUp}); }
  // Drains the channel: a second call returns only what was sent after the first.
  std::vector<Msg> sent() {
    std::vector<Msg> out;
    while (auto m = receiver->try_recv()) out.push_back(*m);
    return out;
  }

  HookState hook;
  ListenerState listener;
  FakeHotkeyDictation dictation;
  std::shared_ptr<HotkeyRecordingState> state = std::make_shared<HotkeyRecordingState>();
  std::unique_ptr<runtime::mpsc::Receiver<RecordingThreadMessage>> receiver;
  std::unique_ptr<HotkeyWorker> worker;
  std::chrono::steady_clock::time_point now{};
};

// The boundary belongs to the hold: 400 ms gives HoldReleased and Idle, while 399 ms gives
// TapReleased and leaves the phase waiting for a second tap.
TEST(HotkeyWorker, HoldAndTapAreTimedFromThePress) {
  struct Case {
    std::chrono::milliseconds held;
    Msg release;
    RecordingPhase phase;
  };
  for (auto c : {Case{1000ms, Msg::HoldReleased, RecordingPhase::Idle},
                 Case{400ms, Msg::HoldReleased, RecordingPhase::Idle},
                 Case{399ms, Msg::TapReleased, RecordingPhase::AwaitingSecondTap},
                 Case{150ms, Msg::TapReleased, RecordingPhase::AwaitingSecondTap}}) {
    SCOPED_TRACE(c.held.count());
    WorkerRig rig;
    rig.press();
    rig.now += c.held;
    rig.release();
    EXPECT_EQ(rig.sent(), (std::vector{Msg::StartRecording, c.release}));
    EXPECT_EQ(rig.state->current_phase(), c.phase);
  }
}

// The first press is at 0 ms, its release at 150 ms and the second press at 350 ms, which confirms
// the double tap.
TEST(HotkeyWorker, DoubleTapGoesHandsfreeAndTheNextPressStops) {
  WorkerRig rig;
  rig.press();
  rig.now += 150ms;
  rig.release();
  rig.now += 200ms;
  rig.press();
  EXPECT_EQ(rig.state->current_phase(), RecordingPhase::Handsfree);
  rig.now += 100ms;
  rig.release();  // nothing in hands-free
  // The worker consults the dictation's state on a press in hands-free. Without this line the
  // press would not be taken as a stop.
  rig.dictation.state = kPipelineRecording;
  rig.now += 2s;
  rig.press();
  EXPECT_EQ(rig.sent(), (std::vector{Msg::StartRecording, Msg::TapReleased,
                                     Msg::DoubleTapConfirmed, Msg::StopHandsfree}));
  // The worker sends StopHandsfree but leaves the phase alone, so it still reads Handsfree here.
  EXPECT_EQ(rig.state->current_phase(), RecordingPhase::Handsfree);
}

TEST(HotkeyWorker, APressInHandsfreeAfterTheDictationStoppedStartsAnew) {
  WorkerRig rig;
  rig.state->phase = RecordingPhase::Handsfree;
  rig.dictation.state = 2;  // processing
  rig.press();
  EXPECT_EQ(rig.sent(), std::vector{Msg::StartRecording});
  EXPECT_EQ(rig.state->current_phase(), RecordingPhase::Holding);
}

TEST(HotkeyWorker, DuplicateAndOrphanEdgesAndDisabledDictationChangeNothing) {
  WorkerRig rig;
  rig.release();
  EXPECT_TRUE(rig.sent().empty());
  rig.press();
  // A second press with no release between sends nothing more, as with a key that repeats while
  // held.
  rig.press();
  EXPECT_EQ(rig.sent(), std::vector{Msg::StartRecording});

  WorkerRig off;
  off.listener.dictation_enabled = false;
  off.press();
  off.release();
  EXPECT_TRUE(off.sent().empty());
  EXPECT_EQ(off.state->current_phase(), RecordingPhase::Idle);
}

TEST(HotkeyWorker, CapturedKeysBecomeEventsAndAPlainKeyEndsTheCapture) {
  WorkerRig rig;
  rig.hook.key_capture_active = true;
  rig.hook.captured_modifiers = 0x02;
  // The low 16 bits of the first value carry the virtual key: 0x100A3 yields vkCode 163. A
  // modifier is reported but keeps the capture open, so chords can be built up.
  rig.worker->handle({HotkeyThreadMessage::KeyCaptured, 0x100A3, 0x02});
  EXPECT_TRUE(rig.hook.key_capture_active);
  rig.worker->handle({HotkeyThreadMessage::KeyCaptured, 0x41, 0x01});
  EXPECT_FALSE(rig.hook.key_capture_active);
  EXPECT_EQ(rig.hook.captured_modifiers.load(), 0);
  rig.hook.key_capture_active = true;
  // This code has no entry in the key-name tables. The event still goes out, with a null keyName,
  // and the capture still ends.
  rig.worker->handle({HotkeyThreadMessage::KeyCaptured, 0xAD, 0});
  EXPECT_FALSE(rig.hook.key_capture_active);
  auto calls = rig.dictation.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0],
            R"(hotkey:key_captured {"isModifier":true,"keyName":"ControlRight","modifiers":{"altLeft":false,"altRight":false,"ctrlLeft":false,"ctrlRight":true,"shiftLeft":false,"shiftRight":false,"windowsLeft":false,"windowsRight":false},"vkCode":163})");
  EXPECT_NE(calls[1].find(R"("keyName":"KeyA")"), std::string::npos);
  EXPECT_NE(calls[1].find(R"("ctrlLeft":true)"), std::string::npos);
  EXPECT_NE(calls[1].find(R"("vkCode":65)"), std::string::npos);
  EXPECT_NE(calls[2].find(R"("keyName":null)"), std::string::npos);
  // The builder keeps insertion order, while the text noted by the fake has its keys sorted, hence
  // the two different expected strings.
  EXPECT_EQ(key_captured_payload(0xA3, true, 0x02).dump(),
            R"({"vkCode":163,"keyName":"ControlRight","isModifier":true,"modifiers":{"ctrlLeft":false,"ctrlRight":true,"shiftLeft":false,"shiftRight":false,"altLeft":false,"altRight":false,"windowsLeft":false,"windowsRight":false}})");
}

TEST(HotkeyWorker, ChordCommittedEndsTheCaptureAndEscapeCancelsOnlyARunningDictation) {
  WorkerRig rig;
  rig.hook.key_capture_active = true;
  rig.hook.captured_modifiers = 0x05;
  rig.worker->handle({HotkeyThreadMessage::ChordCommitted});
  EXPECT_FALSE(rig.hook.key_capture_active);
  EXPECT_EQ(rig.hook.captured_modifiers.load(), 0);
  rig.worker->handle({HotkeyThreadMessage::EscapePressed});
  rig.dictation.state = kPipelineRecording;
  // The cancel comes before the event, as the expected call order shows.
  rig.worker->handle({HotkeyThreadMessage::EscapePressed});
  EXPECT_EQ(rig.dictation.calls(),
            (std::vector<std::string>{"hotkey:chord_committed {}", "widget:escape-pressed null",
                                      "cancel", "widget:escape-pressed null"}));
}

}  // namespace
}  // namespace tavio::app::hotkey
