/*
 * Checks the name parsers through their results and exact error texts. Chords run as a table, with
 * `describe` flattening keys or error into one string so that good and bad input share a single
 * comparison; single names and modifiers are checked directly.
 */
#include "plugins/rpa/platform/key_names.h"

#include <gtest/gtest.h>

namespace tavio::rpa {
namespace {

using platform::uia::NamedKey;

// Joins the key texts with single spaces in chord order, so a wrong order or a dropped duplicate
// shows up as well as a wrong key. Errors use `display()`, which carries the "Invalid argument: "
// prefix that `text()` leaves out in the second test.
std::string describe(const std::expected<std::vector<Key>, RpaError>& keys) {
  if (!keys) return keys.error().display();
  std::string out;
  for (const auto& key : *keys) out += (out.empty() ? "" : " ") + platform::uia::key_text(key);
  return out;
}

TEST(ChordParsing, PartsAreTrimmedLowercasedAndLookedUp) {
  // The aliases appear together so that each must give the same text, and repeated keys must stay
  // repeated. The rejected chords cover empty parts, numbers just outside f1 to f12, and names
  // whose original case must survive in the message.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Ctrl+C", "ctrl c"},
      {" ctrl + c ", "ctrl c"},
      {"CONTROL+Option+Command+SHIFT", "ctrl alt meta shift"},
      {"win+super+cmd+meta+opt", "meta meta meta meta alt"},
      {"Return+enter+ESC+escape+del+Delete+ForwardDelete+backspace+tab+space",
       "enter enter esc esc delete delete delete backspace tab space"},
      {"up+down+left+right+home+end+pageup+page_up+PageDown+page_down+insert",
       "up down left right home end pageup pageup pagedown pagedown insert"},
      {"f1+F12+a+Z+0+9", "f1 f12 a z 0 9"},
      {"ctrl++a", "Invalid argument: Unknown key name: "},
      {"+a", "Invalid argument: Unknown key name: "},
      {"a+", "Invalid argument: Unknown key name: "},
      {"ctrl+F13", "Invalid argument: Unknown key name: F13"},
      {"F0", "Invalid argument: Unknown key name: F0"},
      {"f01", "Invalid argument: Unknown key name: f01"},
      {"ctrl+;", "Invalid argument: Unknown key name: ;"},
      {"é", "Invalid argument: Unknown key name: é"},
      {"Éscape", "Invalid argument: Unknown key name: Éscape"},
      {"ctrl+Bogus+a", "Invalid argument: Unknown key name: Bogus"},
  };
  for (const auto& [chord, expected] : cases) {
    // The chord is streamed because all cases share this assertion, and it tells which one failed.
    EXPECT_EQ(describe(parse_chord(chord)), expected) << chord;
  }
}

TEST(ChordParsing, KeyNamesAreNotTrimmedButModifiersAreLowercasedInTheirError) {
  // Two spaces are expected: one ends the message and the other belongs to the untrimmed name.
  EXPECT_EQ(parse_key_name(" a").error().text(), "Unknown key name:  a");
  EXPECT_EQ(parse_key_name("").error().text(), "Unknown key name: ");
  EXPECT_EQ(parse_key_name("SHIFT"), Key{NamedKey::shift});
  EXPECT_EQ(parse_modifier("CTRL"), Key{NamedKey::control});
  EXPECT_EQ(parse_modifier("Opt"), Key{NamedKey::alt});
  EXPECT_EQ(parse_modifier("AltGr").error().text(), "Unknown modifier: altgr");
  EXPECT_EQ(parse_modifier("Enter").error().text(), "Unknown modifier: enter");
  EXPECT_EQ(parse_modifier("").error().text(), "Unknown modifier: ");
}

}  // namespace
}  // namespace tavio::rpa
