#include "app/hotkey/hook_procedure.h"

namespace tavio::app::hotkey {

using platform::keyboard::KeyEvent;
using platform::keyboard::KeyMarker;
using platform::keyboard::Verdict;

namespace {

constexpr std::uint16_t kEscape = 0x1B;

bool matches_chord_key(const HotkeyCombo& combo, const KeyEvent& event) {
  if (!combo.key) return false;
  return event.vk == *combo.key || specific_vk(event.vk, event.extended) == *combo.key;
}

}  // namespace

Verdict low_level_keyboard_proc(HookState& hook, ListenerState& listener,
                                const ActiveHotkeyCombo& active, HookEnvironment& env,
                                const KeyEvent& event) {
  listener.hook_calls.fetch_add(1);
  if (event.marker == KeyMarker::injected) return Verdict::pass;
  if (event.marker == KeyMarker::health_ping) {
    listener.ping_acknowledged = true;
    return Verdict::swallow;
  }
  listener.last_vk = event.vk;

  if (event.vk == kEscape) {
    if (!event.down) {
      if (hook.escape_swallowed.exchange(false)) return Verdict::swallow;
    } else if (!env.modifier_physically_held() && env.widget_visible() && listener.has_worker()) {
      if (listener.post_to_worker({HotkeyThreadMessage::EscapePressed})) {
        hook.escape_swallowed = true;
        return Verdict::swallow;
      }
    }
  }

  const auto bit = modifier_bit(event.vk, event.extended);
  if (bit) {
    if (event.down) {
      hook.held_modifiers.fetch_or(*bit);
    } else {
      hook.held_modifiers.fetch_and(static_cast<ModifierMask>(~*bit));
    }
  }
  const ModifierMask held = hook.held_modifiers.load();

  if (hook.key_capture_active) {
    if (event.down) {
      if (bit) hook.captured_modifiers.fetch_or(*bit);
      if (listener.has_worker()) {
        const std::uint32_t wparam = event.vk | (event.extended ? 1u << 16 : 0u);
        listener.post_to_worker({HotkeyThreadMessage::KeyCaptured, wparam, held});
      }
    } else if (bit && held == 0 && hook.captured_modifiers != 0 && listener.has_worker()) {
      listener.post_to_worker({HotkeyThreadMessage::ChordCommitted});
    }
    return Verdict::swallow;
  }

  if (!listener.dictation_enabled) return Verdict::pass;

  const auto combo_ref = active.load();
  const HotkeyCombo& combo = *combo_ref;
  const bool key_match = matches_chord_key(combo, event);
  if (key_match) hook.chord_key_down = event.down;

  const bool modifiers_held = (held & combo.modifiers) == combo.modifiers;
  const bool matched = modifiers_held && (!combo.key || hook.chord_key_down);

  if (hook.chord_active && !matched) {
    hook.chord_active = false;
    if (listener.has_worker()) listener.post_to_worker({HotkeyThreadMessage::ChordUp});
    if (hook.mod_only_down_consumed.exchange(false)) return Verdict::swallow;
  } else if (!hook.chord_active && matched) {
    hook.chord_active = true;
    listener.chord_detects.fetch_add(1);
    bool consume = false;
    if ((combo.modifiers & kAltOrWindows) != 0) {
      if (combo.key) {
        env.inject_suppression_key();
      } else {
        consume = true;
      }
    }
    if (listener.has_worker()) listener.post_to_worker({HotkeyThreadMessage::ChordDown});
    if (consume) {
      hook.mod_only_down_consumed = true;
      return Verdict::swallow;
    }
  }

  if (event.down && hook.mod_only_down_consumed && bit && (*bit & combo.modifiers) != 0) {
    return Verdict::swallow;
  }

  if (key_match && modifiers_held) {
    if (event.down) {
      hook.chord_key_swallowed = true;
      return Verdict::swallow;
    }
    if (hook.chord_key_swallowed.exchange(false)) return Verdict::swallow;
  }
  return Verdict::pass;
}

}  // namespace tavio::app::hotkey
