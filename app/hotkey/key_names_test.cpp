#include "app/hotkey/key_names.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace tavio::app::hotkey {
namespace {

TEST(ResolveCombo, NamesGiveTheChordOrTheDefaultWithTheWarning) {
  struct Case {
    std::vector<std::string> modifiers;
    std::optional<std::string> key;
    HotkeyCombo combo;
    std::string warning;  // empty: none
  };
  const std::vector<Case> cases = {
      {{"ControlLeft", "ShiftLeft"}, "KeyD", {0x44, 0x05}, ""},
      {{"ControlRight"}, std::nullopt, {std::nullopt, 0x02}, ""},
      {{}, std::nullopt, kDefaultCombo, "empty chord; falling back to default"},
      {{}, "F9", {0x78, 0}, ""},
      {{"Control"}, std::nullopt, kDefaultCombo, "unrecognised name 'Control'"},
      {{"KeyA"}, std::nullopt, kDefaultCombo, "'KeyA' is not a valid modifier"},
      {{"KeyA", "Nonsense"}, std::nullopt, kDefaultCombo, "'KeyA' is not a valid modifier"},
      {{"ShiftLeft"}, "F25", kDefaultCombo, "'F25' has no Windows VK"},
      {{"ShiftLeft"}, "NumpadEnter", kDefaultCombo, "'NumpadEnter' has no Windows VK"},
      {{"ShiftLeft"}, "keyd", kDefaultCombo, "unrecognised key name 'keyd'"},
      {{"ShiftLeft", "ShiftLeft", "AltRight"}, "Space", {0x20, 0x24}, ""},
      {{"MetaLeft"}, "ControlRight", {0xA3, 0x40}, ""},
      {{}, "Digit0", {0x30, 0}, ""},
      {{}, "Numpad7", {0x67, 0}, ""},
      {{}, "F24", {0x87, 0}, ""},
      {{}, "IntlBackslash", {0xE2, 0}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.value_or("(no key)") + " / " + std::to_string(c.modifiers.size()));
    testing::LogCapture log;
    EXPECT_EQ(resolve_combo(c.modifiers, c.key), c.combo);
    if (c.warning.empty()) {
      EXPECT_FALSE(log.contains("resolve_combo"));
    } else {
      EXPECT_TRUE(log.contains("[Dictation] resolve_combo (Windows): ")) << c.warning;
      EXPECT_TRUE(log.contains(c.warning)) << c.warning;
    }
  }
}

TEST(VkToKeyName, TableAndGenericModifiers) {
  struct Case {
    std::uint16_t vk;
    bool extended;
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {
      {0x11, true, "ControlRight"}, {0x11, false, "ControlLeft"}, {0xA3, false, "ControlRight"},
      {0xA3, true, "ControlRight"}, {0x10, true, "ShiftRight"},   {0x12, false, "AltLeft"},
      {0x0D, true, "Enter"},        {0x70, false, "F1"},          {0x87, false, "F24"},
      {0x41, false, "KeyA"},        {0x39, false, "Digit9"},      {0x69, false, "Numpad9"},
      {0x6C, false, "NumpadComma"}, {0xE2, false, "IntlBackslash"}, {0xAD, false, std::nullopt},
      {0x07, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vk_to_key_name(c.vk, c.extended), c.name) << std::hex << c.vk;
  }
}

TEST(VkToKeyName, EveryTableNameResolvesBackToItsKey) {
  for (std::uint16_t vk = 0; vk < 0x100; ++vk) {
    if (vk >= 0x10 && vk <= 0x12) continue;  // generic keys are named as their specific key
    auto name = vk_to_key_name(vk, false);
    if (!name) continue;
    EXPECT_EQ(resolve_combo({}, *name).key, vk) << *name;
  }
}

TEST(ActiveHotkeyCombo, StartsAsTheDefaultAndReadersKeepTheRecordTheyLoaded) {
  ActiveHotkeyCombo active;
  EXPECT_EQ(*active.load(), kDefaultCombo);
  auto held = active.load();
  active.set({"AltLeft"}, "Space");
  EXPECT_EQ(*held, kDefaultCombo);
  EXPECT_EQ(*active.load(), (HotkeyCombo{0x20, 0x10}));
}

}  // namespace
}  // namespace tavio::app::hotkey
