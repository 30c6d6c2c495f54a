#include "plugins/rpa/commands/typed_readback.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "base/log.h"
#include "base/quoted_text.h"
#include "base/utf8.h"

namespace tavio::rpa {
namespace {

// A busy application may show its keys seconds after they were sent, and one starved of the
// processor may show no change for longer than kSettled while it still has keys to read. One
// whose text could end with the whole typing and has shown no change for kSettled has read what
// it will read; any other is read for all of kReadFor, and on while its text still changes
// (it is taking keys), up to kReadAtMost.
constexpr std::chrono::milliseconds kReadPause{100};
constexpr std::chrono::seconds kSettled{3};
constexpr std::chrono::seconds kReadFor{30};
constexpr std::chrono::seconds kReadAtMost{120};

// `first`: when the text first showed a change, none where it never did.
void log_reading(platform::uia::Duration took, std::optional<platform::uia::Duration> first,
                 platform::uia::Duration still, const char* what) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const std::string change =
      first ? fmt::format("first changed after {} ms", duration_cast<milliseconds>(*first).count())
            : std::string("no change shown");
  TAVIO_DEBUG("rpa::element_action",
              "typed text {} after reading back for {} ms ({}, unchanged for the last {} ms)",
              what, duration_cast<milliseconds>(took).count(), change,
              duration_cast<milliseconds>(still).count());
}

std::size_t occurrences(std::u32string_view text, std::u32string_view part) {
  if (part.empty()) return 0;
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::u32string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Matches `typed` against `arrived` where each character of `outside` may have become any one
// character or none, and every other character must be itself, the last one shown; the
// changes, or none.
std::optional<std::vector<std::pair<char32_t, std::u32string>>> align(std::u32string_view typed,
                                                                      std::u32string_view arrived,
                                                                      std::u32string_view outside) {
  if (arrived.size() > typed.size()) return std::nullopt;
  const std::size_t drops = typed.size() - arrived.size();
  const auto is_outside = [&](char32_t c) { return outside.find(c) != std::u32string_view::npos; };
  // reach[i][k]: the first i typed characters, k of them lost, cover arrived[0, i - k).
  const std::size_t width = drops + 1;
  std::vector<char> reach((typed.size() + 1) * width, 0);
  const auto at = [&](std::size_t i, std::size_t k) -> char& { return reach[i * width + k]; };
  at(0, 0) = 1;
  for (std::size_t i = 1; i <= typed.size(); ++i) {
    const char32_t c = typed[i - 1];
    const bool free = is_outside(c);
    for (std::size_t k = 0; k <= std::min(drops, i); ++k) {
      bool ok = false;
      if (i - k >= 1 && i - k <= arrived.size() && at(i - 1, k) &&
          (free || arrived[i - k - 1] == c)) {
        ok = true;
      }
      if (!ok && free && k >= 1 && at(i - 1, k - 1)) ok = true;
      at(i, k) = ok ? 1 : 0;
    }
  }
  // Keys are read in order: the last one shown proves the others were read. A missing last
  // one may only be late.
  const std::size_t last = typed.size();
  if (last - drops < 1 || !at(last - 1, drops) ||
      (!is_outside(typed.back()) && arrived.back() != typed.back())) {
    return std::nullopt;
  }
  std::vector<std::pair<char32_t, std::u32string>> changes;
  const auto note = [&](char32_t sent, std::u32string came) {
    std::pair<char32_t, std::u32string> change{sent, std::move(came)};
    if (std::ranges::find(changes, change) == changes.end()) changes.push_back(std::move(change));
  };
  std::size_t k = drops;
  for (std::size_t i = typed.size(); i > 0; --i) {
    const char32_t c = typed[i - 1];
    const bool free = is_outside(c);
    const bool kept =
        i - k >= 1 && i - k <= arrived.size() && at(i - 1, k) && (free || arrived[i - k - 1] == c);
    if (kept) {
      if (arrived[i - k - 1] != c) note(c, std::u32string(1, arrived[i - k - 1]));
    } else {
      note(c, U"");
      --k;
    }
  }
  std::ranges::reverse(changes);
  return changes;
}

std::string utf8_of(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) utf8::append(out, c);
  return out;
}

std::string listed(std::u32string_view characters) {
  std::vector<std::string> each;
  for (char32_t c : characters) each.push_back(quoted_text(utf8_of(std::u32string_view(&c, 1))));
  return fmt::format("{}", fmt::join(each, ", "));
}

// The part of `after` that differs from `before`, typed over what was selected there.
std::u32string_view changed_part(std::u32string_view before, std::u32string_view after) {
  std::size_t prefix = 0;
  const std::size_t shorter = std::min(before.size(), after.size());
  while (prefix < shorter && before[prefix] == after[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < shorter - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  return after.substr(prefix, after.size() - prefix - suffix);
}

// Whether the changed part could end with the whole typing: its last characters hold the typed
// characters on the layout in order, the last one shown where it is on the layout. Until then
// the application has keys left to read, however long it has shown no change.
bool could_end_with_typing(std::u32string_view part, std::u32string_view typed,
                           std::u32string_view outside) {
  const auto is_outside = [&](char32_t c) { return outside.find(c) != std::u32string_view::npos; };
  if (part.empty()) return false;
  if (!typed.empty() && !is_outside(typed.back()) && part.back() != typed.back()) return false;
  part = part.substr(part.size() - std::min(part.size(), typed.size()));
  std::size_t at = part.size();
  for (auto c = typed.rbegin(); c != typed.rend(); ++c) {
    if (is_outside(*c)) continue;
    while (at > 0 && part[at - 1] != *c) --at;
    if (at == 0) return false;
    --at;
  }
  return true;
}

}  // namespace

TypedFinding find_typed(std::u32string_view before, std::u32string_view after,
                        std::u32string_view typed, std::u32string_view outside) {
  if (occurrences(after, typed) > occurrences(before, typed)) {
    return {TypedFinding::Kind::arrived, {}};
  }
  const auto arrived = changed_part(before, after);
  if (arrived == typed) return {TypedFinding::Kind::arrived, {}};
  auto changes = align(typed, arrived, outside);
  if (!changes || changes->empty()) return {TypedFinding::Kind::not_located, {}};
  return {TypedFinding::Kind::changed, std::move(*changes)};
}

RpaResult<std::optional<std::u32string>> text_before_typing(ElementActions& actions,
                                                            const platform::uia::Element& element,
                                                            std::uint64_t handle) {
  if (actions.hides_its_text(element)) return std::optional<std::u32string>();
  auto held = actions.value(element, handle);
  if (!held) {
    if (held.error().kind() == RpaError::Kind::element_stale) {
      return std::unexpected(held.error());
    }
    return std::optional<std::u32string>();
  }
  return std::optional<std::u32string>(utf8::code_points(*held));
}

RpaResult<TypedReadBack> read_typed_back(ElementActions& actions, platform::uia::Clock& clock,
                                         const platform::uia::Element& element,
                                         std::uint64_t handle,
                                         const std::optional<std::u32string>& before,
                                         std::u32string_view typed, std::u32string_view outside) {
  if (!before) return TypedReadBack{TypedReadBack::Kind::unreadable, {}};
  const auto started = clock.now();
  auto changed_at = started;
  std::optional<platform::uia::Duration> first_change;
  std::optional<std::u32string> last;
  for (;;) {
    auto held = actions.value(element, handle);
    if (!held) {
      if (held.error().kind() == RpaError::Kind::element_stale) {
        return std::unexpected(held.error());
      }
      // A busy application may answer a later read in time.
      if (held.error().kind() == RpaError::Kind::timeout) {
        if (clock.now() - started >= kReadFor) {
          return TypedReadBack{TypedReadBack::Kind::unanswered, {}};
        }
        clock.sleep(kReadPause);
        continue;
      }
      return TypedReadBack{TypedReadBack::Kind::unreadable, {}};
    }
    std::u32string text = utf8::code_points(*held);
    auto found = find_typed(*before, text, typed, outside);
    const auto now = clock.now();
    if (!first_change && text != *before) first_change = now - started;
    if (found.kind == TypedFinding::Kind::arrived) {
      log_reading(now - started, first_change, now - changed_at, "shown");
      return TypedReadBack{TypedReadBack::Kind::arrived, {}};
    }
    if (text != last) {
      last = std::move(text);
      changed_at = now;
    }
    const bool settled = first_change && now - changed_at >= kSettled &&
                         could_end_with_typing(changed_part(*before, *last), typed, outside);
    const bool taking_keys = now - changed_at < kSettled;
    const bool over =
        now - started >= kReadAtMost || (now - started >= kReadFor && !taking_keys);
    if (settled || over) {
      log_reading(now - started, first_change, now - changed_at, "not shown as typed");
      if (found.kind == TypedFinding::Kind::changed) {
        return TypedReadBack{TypedReadBack::Kind::changed, std::move(found.changes)};
      }
      return TypedReadBack{TypedReadBack::Kind::not_located, {}};
    }
    clock.sleep(kReadPause);
  }
}

CommandResult typed_answer(std::string_view command, const TypedReadBack& read,
                           std::u32string_view outside) {
  std::string_view why;
  switch (read.kind) {
    case TypedReadBack::Kind::arrived:
      return nlohmann::ordered_json(nullptr);
    case TypedReadBack::Kind::changed: {
      std::vector<std::string> each;
      for (const auto& [sent, came] : read.changes) {
        const std::string was = quoted_text(utf8_of(std::u32string_view(&sent, 1)));
        each.push_back(came.empty()
                           ? was + " was lost"
                           : fmt::format("{} arrived as {}", was, quoted_text(utf8_of(came))));
      }
      return std::unexpected(RpaError::platform(fmt::format(
          "{}: characters outside the keyboard's layout did not arrive as sent: {} (sent {})",
          command, fmt::join(each, ", "), listed(outside))));
    }
    case TypedReadBack::Kind::unreadable:
      why = "the element's text cannot be read";
      break;
    case TypedReadBack::Kind::not_located:
      why = "the typed text cannot be found in the element's text";
      break;
    case TypedReadBack::Kind::unanswered:
      why = "the element's application did not answer";
      break;
  }
  nlohmann::ordered_json out;
  out["unconfirmed"] = utf8_of(outside);
  out["message"] = fmt::format(
      "{}: typed; the characters outside the keyboard's layout ({}) were not confirmed: {}",
      command, listed(outside), why);
  return out;
}

}  // namespace tavio::rpa
