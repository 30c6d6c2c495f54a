/*
 * Translates key names into virtual keys and modifier bits, and virtual keys back into names. Both
 * directions use the same ranges and the same table, so a name reported for a captured key can be
 * resolved again later. Resolving is all or nothing: the first unusable name discards the whole
 * chord and gives the default. The tables are constants and nothing here keeps state between
 * calls.
 */
#include "app/hotkey/key_names.h"

#include <algorithm>
#include <array>

#include "base/log.h"

namespace tavio::app::hotkey {
namespace {

constexpr std::string_view kKeyNamesTarget = "app::global_hotkey";

// Also used for the modifier table, where vk holds a mask bit and not a virtual key.
struct KeyName {
  std::string_view name;
  std::uint16_t vk;
};

// Searched by name and by code, with the first match winning, so both columns must stay free of
// duplicates. Letters, digits, numpad digits and function keys are computed elsewhere and need no
// entry.
constexpr std::array kSingles = std::to_array<KeyName>({
    {"NumpadMultiply", 0x6A}, {"NumpadAdd", 0x6B}, {"NumpadComma", 0x6C},
    {"NumpadSubtract", 0x6D}, {"NumpadDecimal", 0x6E}, {"NumpadDivide", 0x6F},
    {"Backspace", 0x08}, {"Tab", 0x09}, {"Enter", 0x0D}, {"Pause", 0x13}, {"CapsLock", 0x14},
    {"Escape", 0x1B}, {"Space", 0x20}, {"PageUp", 0x21}, {"PageDown", 0x22}, {"End", 0x23},
    {"Home", 0x24}, {"ArrowLeft", 0x25}, {"ArrowUp", 0x26}, {"ArrowRight", 0x27},
    {"ArrowDown", 0x28}, {"PrintScreen", 0x2C}, {"Insert", 0x2D}, {"Delete", 0x2E},
    {"MetaLeft", 0x5B}, {"MetaRight", 0x5C}, {"ContextMenu", 0x5D}, {"NumLock", 0x90},
    {"ScrollLock", 0x91}, {"ShiftLeft", 0xA0}, {"ShiftRight", 0xA1}, {"ControlLeft", 0xA2},
    {"ControlRight", 0xA3}, {"AltLeft", 0xA4}, {"AltRight", 0xA5}, {"Semicolon", 0xBA},
    {"Equal", 0xBB}, {"Comma", 0xBC}, {"Minus", 0xBD}, {"Period", 0xBE}, {"Slash", 0xBF},
    {"Backquote", 0xC0}, {"BracketLeft", 0xDB}, {"Backslash", 0xDC}, {"BracketRight", 0xDD},
    {"Quote", 0xDE}, {"IntlBackslash", 0xE2},
});

// Names of the code vocabulary that no key of the table carries.
constexpr std::array kWithoutKey = std::to_array<std::string_view>({
    "F25", "F26", "F27", "F28", "F29", "F30", "F31", "F32", "F33", "F34", "F35", "Fn", "FnLock",
    "NumpadEnter", "NumpadEqual", "NumpadParenLeft", "NumpadParenRight", "NumpadBackspace",
    "NumpadClear", "NumpadClearEntry", "NumpadHash", "NumpadStar", "NumpadMemoryAdd",
    "NumpadMemoryClear", "NumpadMemoryRecall", "NumpadMemoryStore", "NumpadMemorySubtract",
    "IntlRo", "IntlYen", "KanaMode", "Lang1", "Lang2", "Lang3", "Lang4", "Lang5", "Convert",
    "NonConvert", "Help", "Power", "Sleep", "WakeUp", "Eject", "Again", "Copy", "Cut", "Find",
    "Open", "Paste", "Props", "Select", "Undo", "Hiragana", "Katakana", "BrowserBack",
    "BrowserFavorites", "BrowserForward", "BrowserHome", "BrowserRefresh", "BrowserSearch",
    "BrowserStop", "LaunchApp1", "LaunchApp2", "LaunchMail", "MediaPlayPause", "MediaSelect",
    "MediaStop", "MediaTrackNext", "MediaTrackPrevious", "AudioVolumeDown", "AudioVolumeMute",
    "AudioVolumeUp", "OSLeft", "OSRight", "Unidentified",
});

// Each name has its own bit, so a set of modifiers fits in one mask: ControlLeft with ShiftLeft is
// 0x05.
constexpr std::array kModifierNames = std::to_array<KeyName>({
    {"ControlLeft", 0x01}, {"ControlRight", 0x02}, {"ShiftLeft", 0x04}, {"ShiftRight", 0x08},
    {"AltLeft", 0x10}, {"AltRight", 0x20}, {"MetaLeft", 0x40}, {"MetaRight", 0x80},
});

// Parses a prefix followed by a number and maps it to consecutive codes. For "F9" the number is 9,
// giving 0x70 + 8 = 0x78.
std::optional<std::uint16_t> in_range(std::string_view name, std::string_view prefix,
                                      int first, int last, std::uint16_t first_vk) {
  if (!name.starts_with(prefix)) return std::nullopt;
  auto rest = name.substr(prefix.size());
  // Rejects leading zeros, so "F01" is not a second spelling of "F1". Two digits at most also keep
  // the sum below from overflowing.
  if (rest.empty() || rest.size() > 2 || (rest.size() == 2 && rest[0] == '0')) return std::nullopt;
  // Turns away names that merely share the prefix, such as "Fn".
  if (!std::ranges::all_of(rest, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  int n = 0;
  for (char c : rest) n = n * 10 + (c - '0');
  if (n < first || n > last) return std::nullopt;
  return static_cast<std::uint16_t>(first_vk + (n - first));
}

// The virtual key of a name of the key-name table.
std::optional<std::uint16_t> table_vk(std::string_view name) {
  // Letter and digit keys have the ASCII code of the character as their virtual key, so "KeyD"
  // gives 0x44. A lower-case "Keyd" does not match.
  if (name.size() == 4 && name.starts_with("Key") && name[3] >= 'A' && name[3] <= 'Z') {
    return static_cast<std::uint16_t>(name[3]);
  }
  if (name.size() == 6 && name.starts_with("Digit") && name[5] >= '0' && name[5] <= '9') {
    return static_cast<std::uint16_t>(name[5]);
  }
  if (name.size() == 7 && name.starts_with("Numpad") && name[6] >= '0' && name[6] <= '9') {
    return static_cast<std::uint16_t>(0x60 + (name[6] - '0'));
  }
  if (auto f = in_range(name, "F", 1, 24, 0x70)) return f;
  auto it = std::ranges::find(kSingles, name, &KeyName::name);
  if (it != kSingles.end()) return it->vk;
  return std::nullopt;
}

// Tells a known name without a virtual key, such as "F25", from an unknown one. Both end in the
// default chord; only the warning differs.
bool in_vocabulary(std::string_view name) {
  return table_vk(name).has_value() || std::ranges::find(kWithoutKey, name) != kWithoutKey.end();
}

}  // namespace

HotkeyCombo resolve_combo(const std::vector<std::string>& modifiers,
                          const std::optional<std::string>& key) {
  ModifierMask mask = 0;
  for (const auto& name : modifiers) {
    if (!in_vocabulary(name)) {
      TAVIO_WARN(kKeyNamesTarget,
                 "[Dictation] resolve_combo (Windows): unrecognised name '{}'; falling back to "
                 "default",
                 name);
      return kDefaultCombo;
    }
    // A name can be a real key and still fail here: "KeyD" passes the vocabulary check but is no
    // modifier.
    auto it = std::ranges::find(kModifierNames, name, &KeyName::name);
    if (it == kModifierNames.end()) {
      TAVIO_WARN(kKeyNamesTarget,
                 "[Dictation] resolve_combo (Windows): '{}' is not a valid modifier; falling back "
                 "to default",
                 name);
      return kDefaultCombo;
    }
    // Naming the same modifier twice changes nothing. The cast is needed because the OR is
    // computed as an int.
    mask = static_cast<ModifierMask>(mask | it->vk);
  }
  if (key) {
    if (!in_vocabulary(*key)) {
      TAVIO_WARN(kKeyNamesTarget,
                 "[Dictation] resolve_combo (Windows): unrecognised key name '{}'; falling back to "
                 "default",
                 *key);
      return kDefaultCombo;
    }
    auto vk = table_vk(*key);
    if (!vk) {
      TAVIO_WARN(kKeyNamesTarget,
                 "[Dictation] resolve_combo (Windows): '{}' has no Windows VK; falling back to "
                 "default",
                 *key);
      return kDefaultCombo;
    }
    // The mask is passed even when it is 0, because HotkeyCombo would otherwise default to 0x02
    // and a lone F9 would also demand Right Ctrl.
    return HotkeyCombo{*vk, mask};
  }
  // Only reached without a key, so an empty list means there is nothing to press.
  if (modifiers.empty()) {
    TAVIO_WARN(kKeyNamesTarget, "[Dictation] resolve_combo (Windows): empty chord; falling back to default");
    return kDefaultCombo;
  }
  return HotkeyCombo{std::nullopt, mask};
}

std::optional<std::string> vk_to_key_name(std::uint16_t vk, bool extended) {
  // Must come first, so that the lookups below work on the code adjusted for the extended flag.
  vk = specific_vk(vk, extended);
  if (vk >= 0x41 && vk <= 0x5A) return "Key" + std::string(1, static_cast<char>(vk));
  if (vk >= 0x30 && vk <= 0x39) return "Digit" + std::string(1, static_cast<char>(vk));
  if (vk >= 0x60 && vk <= 0x69) return "Numpad" + std::string(1, static_cast<char>('0' + vk - 0x60));
  // The reverse of in_range: 0x78 is 8 past the start, plus 1 gives F9, and 0x87 gives F24.
  if (vk >= 0x70 && vk <= 0x87) return "F" + std::to_string(vk - 0x70 + 1);
  auto it = std::ranges::find(kSingles, vk, &KeyName::vk);
  if (it != kSingles.end()) return std::string(it->name);
  // A code outside the tables has no name; the capture event then carries a null keyName.
  return std::nullopt;
}

}  // namespace tavio::app::hotkey
