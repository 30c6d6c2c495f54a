#pragma once
// Whether characters outside the keyboard's layout arrived as typed. Those go through spare key
// codes whose character an application that reads its keys late may take for another one, or
// for none, and no X request tells when a key was read: only the element's text can show it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/uia/clock.h"
#include "plugins/rpa/lib/command_frame.h"
#include "plugins/rpa/platform/backends.h"

namespace tavio::rpa {

// What an element's text after typing shows of the text typed.
struct TypedFinding {
  enum class Kind : std::uint8_t {
    arrived,      // the typed text is there as sent
    changed,      // it is there, with characters outside the layout lost or turned into others
    not_located,  // it cannot be told where it went (other text changed as well, or not yet)
  };
  Kind kind = Kind::not_located;
  // For changed: each character sent and what came in its place (empty: nothing), once each.
  std::vector<std::pair<char32_t, std::u32string>> changes;
};

// `before` and `after` are the element's text around the typing of `typed`; `outside` holds
// the characters of `typed` outside the layout. Only those may have changed on the way: any
// other difference leaves the typing not located.
TypedFinding find_typed(std::u32string_view before, std::u32string_view after,
                        std::u32string_view typed, std::u32string_view outside);

// What reading back a typing ends with.
struct TypedReadBack {
  enum class Kind : std::uint8_t { arrived, changed, unreadable, not_located, unanswered };
  Kind kind = Kind::unreadable;
  std::vector<std::pair<char32_t, std::u32string>> changes;
};

// The element's text before typing into it; none where it cannot be read (also a toolkit known
// to answer its text empty whatever it holds). Fails only when the element has gone.
RpaResult<std::optional<std::u32string>> text_before_typing(ElementActions& actions,
                                                            const platform::uia::Element& element,
                                                            std::uint64_t handle);

// Reads the element's text after typing until it shows `typed`, or has changed and then stopped
// changing, or the time for it is over: a busy application shows its keys late.
RpaResult<TypedReadBack> read_typed_back(ElementActions& actions, platform::uia::Clock& clock,
                                         const platform::uia::Element& element,
                                         std::uint64_t handle,
                                         const std::optional<std::u32string>& before,
                                         std::u32string_view typed, std::u32string_view outside);

// The command's answer: null where the characters arrived; an error naming those that did not;
// otherwise ok with {"unconfirmed": the characters outside the layout, "message"}.
CommandResult typed_answer(std::string_view command, const TypedReadBack& read,
                           std::u32string_view outside);

}  // namespace tavio::rpa
