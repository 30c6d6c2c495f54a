#include "app/hotkey/hook_procedure.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tavio::app::hotkey {
namespace {

using platform::keyboard::KeyEvent;
using platform::keyboard::KeyMarker;
using platform::keyboard::Verdict;

constexpr auto P = Verdict::pass;
constexpr auto S = Verdict::swallow;
constexpr auto Down = HotkeyThreadMessage::ChordDown;
constexpr auto Up = HotkeyThreadMessage::ChordUp;

KeyEvent down(std::uint16_t vk, bool ext = false) { return {vk, ext, true}; }
KeyEvent up(std::uint16_t vk, bool ext = false) { return {vk, ext, false}; }

class FakeEnv final : public HookEnvironment {
 public:
  bool modifier_physically_held() override { return modifier_held; }
  bool widget_visible() override { return visible; }
  void inject_suppression_key() override { taps.push_back(posted_before_tap()); }
  bool modifier_held = false;
  bool visible = false;
  // How many messages had been posted when each tap was injected.
  std::vector<std::size_t> taps;
  std::function<std::size_t()> posted_before_tap;
};

struct Step {
  KeyEvent event;
  Verdict verdict;
};

struct SequenceCase {
  std::string name;
  std::vector<std::string> modifiers;
  std::optional<std::string> key;
  std::vector<Step> steps;
  std::vector<HotkeyThreadMessage> posted;
  std::size_t taps = 0;
};

struct Rig {
  Rig() {
    listener.worker = worker;
    listener.dictation_enabled = true;
    env.posted_before_tap = [this] { return drain_count(); };
  }

  Verdict feed(const KeyEvent& e) { return low_level_keyboard_proc(hook, listener, combo, env, e); }

  std::vector<ThreadMessage> drain() {
    worker->post_quit();
    std::vector<ThreadMessage> out;
    while (auto m = worker->get()) out.push_back(*m);
    worker = std::make_shared<MessageQueue>();
    listener.worker = worker;
    for (const auto& m : out) seen.push_back(m);
    return seen;
  }
  std::size_t drain_count() { return drain().size(); }
  std::vector<HotkeyThreadMessage> kinds() {
    std::vector<HotkeyThreadMessage> out;
    for (const auto& m : drain()) out.push_back(m.message);
    return out;
  }

  HookState hook;
  ListenerState listener;
  ActiveHotkeyCombo combo;
  FakeEnv env;
  std::shared_ptr<MessageQueue> worker = std::make_shared<MessageQueue>();
  std::vector<ThreadMessage> seen;
};

TEST(HookProcedure, ChordSequencesPassOrSwallowAndPostTheEdges) {
  const std::vector<SequenceCase> cases = {
      {"default Right Ctrl: nothing swallowed, repeats post nothing",
       {},
       std::nullopt,
       {{down(0xA3, true), P}, {down(0xA3, true), P}, {up(0xA3, true), P}},
       {Down, Up}},
      {"default chord ignores Left Ctrl",
       {},
       std::nullopt,
       {{down(0xA2), P}, {up(0xA2), P}},
       {}},
      {"generic Ctrl with the extended flag is Right Ctrl; Shift held still matches",
       {},
       std::nullopt,
       {{down(0xA0), P}, {down(0x11, true), P}, {up(0x11, true), P}, {up(0xA0), P}},
       {Down, Up}},
      {"Ctrl+Shift+D: D swallowed with its repeats and its release",
       {"ControlLeft", "ShiftLeft"},
       "KeyD",
       {{down(0xA2), P},
        {down(0xA0), P},
        {down(0x44), S},
        {down(0x44), S},
        {up(0x44), S},
        {up(0xA0), P},
        {up(0xA2), P}},
       {Down, Up}},
      {"Ctrl+Shift+D with Shift released first: Shift's up and D's up pass",
       {"ControlLeft", "ShiftLeft"},
       "KeyD",
       {{down(0xA2), P}, {down(0xA0), P}, {down(0x44), S}, {up(0xA0), P}, {up(0x44), P},
        {up(0xA2), P}},
       {Down, Up}},
      {"a chord key already down is completed by the last modifier, which passes",
       {"ControlLeft"},
       "KeyD",
       {{down(0x44), P}, {down(0xA2), P}, {up(0x44), P}, {up(0xA2), P}},
       {Down, Up}},
      {"LAlt+Space: marked tap before ChordDown, Space swallowed, Alt passes",
       {"AltLeft"},
       "Space",
       {{down(0xA4), P}, {down(0x20), S}, {up(0x20), S}, {up(0xA4), P}},
       {Down, Up},
       1},
      {"Right Alt alone: press, repeats and release all swallowed",
       {"AltRight"},
       std::nullopt,
       {{down(0xA5, true), S}, {down(0xA5, true), S}, {down(0xA5, true), S}, {up(0xA5, true), S}},
       {Down, Up}},
      {"F9 without modifiers: every F9 matches and is swallowed",
       {},
       "F9",
       {{down(0x78), S}, {up(0x78), S}},
       {Down, Up}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig fresh;
    if (!c.modifiers.empty() || c.key) fresh.combo.set(c.modifiers, c.key);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(fresh.feed(c.steps[i].event), c.steps[i].verdict) << "step " << i;
    }
    EXPECT_EQ(fresh.kinds(), c.posted);
    EXPECT_EQ(fresh.env.taps.size(), c.taps);
    if (c.taps > 0) {
      EXPECT_EQ(fresh.env.taps[0], 0u) << "the tap comes before ChordDown";
    }
    EXPECT_EQ(fresh.hook.held_modifiers.load(), 0);
  }
}

TEST(HookProcedure, DisabledDictationPostsNothingButTracksModifiers) {
  Rig r;
  r.listener.dictation_enabled = false;
  r.combo.set({"AltRight"}, std::nullopt);
  EXPECT_EQ(r.feed(down(0xA5, true)), P);
  EXPECT_EQ(r.hook.held_modifiers.load(), 0x20);
  EXPECT_EQ(r.feed(up(0xA5, true)), P);
  EXPECT_TRUE(r.kinds().empty());
  EXPECT_EQ(r.hook.held_modifiers.load(), 0);
}

TEST(HookProcedure, KeyCaptureSwallowsEverythingAndReportsKeysAndTheChordEnd) {
  Rig r;
  r.hook.key_capture_active = true;
  EXPECT_EQ(r.feed(down(0xA2)), S);
  EXPECT_EQ(r.feed(down(0xA0)), S);
  EXPECT_EQ(r.feed(up(0xA0)), S);
  EXPECT_EQ(r.feed(up(0xA2)), S);
  EXPECT_EQ(r.feed(down(0x78)), S);
  auto messages = r.drain();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0], (ThreadMessage{HotkeyThreadMessage::KeyCaptured, 0xA2, 0x01}));
  EXPECT_EQ(messages[1], (ThreadMessage{HotkeyThreadMessage::KeyCaptured, 0xA0, 0x05}));
  EXPECT_EQ(messages[2], (ThreadMessage{HotkeyThreadMessage::ChordCommitted}));
  EXPECT_EQ(messages[3], (ThreadMessage{HotkeyThreadMessage::KeyCaptured, 0x78, 0}));
  // The extended flag travels in bit 16.
  EXPECT_EQ(r.feed(down(0xA3, true)), S);
  EXPECT_EQ(r.drain().back(), (ThreadMessage{HotkeyThreadMessage::KeyCaptured, 0x100A3, 0x02}));
}

TEST(HookProcedure, KeyCaptureSwallowsEvenWithoutAWorker) {
  Rig r;
  r.listener.worker.store(nullptr);
  r.hook.key_capture_active = true;
  EXPECT_EQ(r.feed(down(0x41)), S);
  EXPECT_EQ(r.feed(up(0x41)), S);
}

TEST(HookProcedure, EscapeIsInterceptedOnlyWhileTheWidgetShowsAndNoModifierIsHeld) {
  Rig r;
  struct Case {
    std::string name;
    bool visible;
    bool modifier_held;
    bool capture;
    Verdict down_verdict;
    std::vector<HotkeyThreadMessage> posted;
  };
  const std::vector<Case> cases = {
      {"widget visible", true, false, false, S, {HotkeyThreadMessage::EscapePressed}},
      {"widget hidden", false, false, false, P, {}},
      {"Ctrl held", true, true, false, P, {}},
      {"hidden widget in key capture: a captured key", false, false, true, S,
       {HotkeyThreadMessage::KeyCaptured}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig fresh;
    fresh.env.visible = c.visible;
    fresh.env.modifier_held = c.modifier_held;
    fresh.hook.key_capture_active = c.capture;
    EXPECT_EQ(fresh.feed(down(0x1B)), c.down_verdict);
    EXPECT_EQ(fresh.kinds(), c.posted);
  }
  // The release of an intercepted Escape is swallowed even when the widget hid meanwhile.
  r.env.visible = true;
  EXPECT_EQ(r.feed(down(0x1B)), S);
  r.env.visible = false;
  EXPECT_EQ(r.feed(up(0x1B)), S);
  EXPECT_EQ(r.feed(up(0x1B)), P);
}

TEST(HookProcedure, MarkersBypassTheProcedure) {
  Rig r;
  r.hook.key_capture_active = true;
  r.listener.dictation_enabled = false;
  EXPECT_EQ(r.feed({0x07, false, true, KeyMarker::injected}), P);
  EXPECT_EQ(r.listener.last_vk.load(), 0u);
  EXPECT_EQ(r.listener.hook_calls.load(), 1u);
  EXPECT_EQ(r.feed({0x88, false, true, KeyMarker::health_ping}), S);
  EXPECT_TRUE(r.listener.ping_acknowledged.load());
  EXPECT_EQ(r.listener.last_vk.load(), 0u);
  EXPECT_TRUE(r.kinds().empty());
}

TEST(HookProcedure, AChordChangeEndsTheOldChordOnTheNextEvent) {
  Rig r;
  EXPECT_EQ(r.feed(down(0xA3, true)), P);
  r.combo.set({"ControlLeft"}, std::nullopt);
  EXPECT_EQ(r.feed(down(0x41)), P);
  EXPECT_EQ(r.kinds(), (std::vector{Down, Up}));
}

}  // namespace
}  // namespace tavio::app::hotkey
