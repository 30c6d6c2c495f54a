/*
 * Maps typed key names to `Key` values through one private `lookup`, which expects lowercased
 * input. `parse_key_name` and `parse_modifier` lowercase the name and add their own error, while
 * `parse_chord` splits on "+" and gives each trimmed part to `parse_key_name`.
 */
#include "plugins/rpa/platform/key_names.h"

#include <array>
#include <optional>
#include <utility>

#include "base/unicode_case.h"
#include "base/utf8.h"

namespace tavio::rpa {
namespace {

using platform::uia::NamedKey;

// Several spellings may share one key. The names must be lowercase, since they are compared byte
// for byte with lowercased input, and the array size must match the number of entries.
constexpr std::array<std::pair<std::string_view, NamedKey>, 32> kKeyNameTable = {{
    {"alt", NamedKey::alt},         {"opt", NamedKey::alt},
    {"option", NamedKey::alt},      {"ctrl", NamedKey::control},
    {"control", NamedKey::control}, {"cmd", NamedKey::meta},
    {"win", NamedKey::meta},        {"meta", NamedKey::meta},
    {"super", NamedKey::meta},      {"command", NamedKey::meta},
    {"shift", NamedKey::shift},     {"enter", NamedKey::enter},
    {"return", NamedKey::enter},    {"tab", NamedKey::tab},
    {"esc", NamedKey::escape},      {"escape", NamedKey::escape},
    {"backspace", NamedKey::backspace}, {"del", NamedKey::delete_forward},
    {"delete", NamedKey::delete_forward}, {"forwarddelete", NamedKey::delete_forward},
    {"space", NamedKey::space},     {"up", NamedKey::up},
    {"down", NamedKey::down},       {"left", NamedKey::left},
    {"right", NamedKey::right},     {"home", NamedKey::home},
    {"end", NamedKey::end},         {"pageup", NamedKey::page_up},
    {"page_up", NamedKey::page_up}, {"pagedown", NamedKey::page_down},
    {"page_down", NamedKey::page_down}, {"insert", NamedKey::insert},
}};

std::optional<Key> lookup(std::string_view lower) {
  if (lower.empty()) return std::nullopt;
  for (const auto& [name, key] : kKeyNameTable) {
    if (name == lower) return Key{key};
  }
  // Only two or three characters starting with "f" get here as function keys; a lone "f" falls
  // through to the letters below.
  if (lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f') {
    int n = 0;
    for (char c : lower.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    // The leading zero check rejects "f01", which would otherwise read as 1.
    if (lower[1] == '0' || n < 1 || n > 12) return std::nullopt;
    // Relies on f1 to f12 being consecutive in `NamedKey`: "f12" gives n = 12, so f1 + 11.
    return Key{static_cast<NamedKey>(static_cast<int>(NamedKey::f1) + n - 1)};
  }
  if (lower.size() == 1) {
    const char c = lower[0];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return Key{static_cast<char32_t>(c)};
  }
  return std::nullopt;
}

}  // namespace

std::expected<Key, RpaError> parse_key_name(std::string_view name) {
  if (auto key = lookup(unicode::to_lower_full(name))) return *key;
  return std::unexpected(RpaError::invalid_argument("Unknown key name: " + std::string(name)));
}

std::expected<Key, RpaError> parse_modifier(std::string_view name) {
  const std::string lower = unicode::to_lower_full(name);
  auto key = lookup(lower);
  // A valid key that is no modifier, such as "enter", gets the same error as an unknown name.
  if (key && platform::uia::is_modifier(*key)) return *key;
  return std::unexpected(RpaError::invalid_argument("Unknown modifier: " + lower));
}

std::expected<std::vector<Key>, RpaError> parse_chord(std::string_view chord) {
  std::vector<Key> keys;
  std::size_t start = 0;
  // In "ctrl+t" the first "+" is at 4, so the part is "ctrl" and `start` becomes 5; no further "+"
  // makes "t" the last part. After a trailing "+", `start` equals the length, which `substr`
  // accepts, and the empty part is then rejected. An empty chord fails the same way, so a
  // successful result holds at least one key.
  while (true) {
    const std::size_t plus = chord.find('+', start);
    const auto part = utf8::trim(chord.substr(start, plus == std::string_view::npos
                                                         ? std::string_view::npos
                                                         : plus - start));
    auto key = parse_key_name(part);
    if (!key) return std::unexpected(key.error());
    keys.push_back(*key);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return keys;
}

}  // namespace tavio::rpa
