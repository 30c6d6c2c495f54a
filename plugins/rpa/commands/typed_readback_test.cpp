// Telling from an element's text whether characters outside the keyboard's layout arrived as
// typed: where the typing is found, what is said of characters that changed on the way, and how
// long an application that shows its keys late is read.

#include "plugins/rpa/commands/typed_readback.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/uia/sim/sim_clock.h"

namespace tavio::rpa {
namespace {

using Kind = TypedFinding::Kind;
using namespace std::chrono_literals;

TEST(TypedReadBack, WhereTheTypingIsFoundAndWhatChangedOnTheWay) {
  struct Case {
    const char* label;
    std::u32string before, after, typed;
    Kind kind;
    std::vector<std::pair<char32_t, std::u32string>> changes = {};
  };
  const std::u32string outside = U"üïöéß✓";
  const std::vector<Case> cases = {
      {"into an empty field", U"", U"Grüße ✓", U"Grüße ✓", Kind::arrived},
      {"between the text there", U"ab", U"aGrüßeb", U"Grüße", Kind::arrived},
      {"over the selected text", U"hello", U"ünï", U"ünï", Kind::arrived},
      {"beside the same text already there", U"ü", U"üü", U"ü", Kind::arrived},
      {"where the text there repeats the typed text's ends", U"ab", U"abab", U"ba", Kind::arrived},
      // A busy editor's text read before typing lacks the earlier keys it had still to read.
      {"after keys the field had still to read", U".", U".abcdefghijünïcödé", U"ünïcödé",
       Kind::arrived},
      {"a character turned into another", U"x", U"xGrßße", U"Grüße", Kind::changed, {{U'ü', U"ß"}}},
      {"a character lost", U"", U"ab", U"a✓b", Kind::changed, {{U'✓', U""}}},
      {"the last character changed", U"", U"Grüße ß", U"Grüße ✓", Kind::changed, {{U'✓', U"ß"}}},
      {"one character lost and another changed",
       U"",
       U"ßnicde",
       U"ünïcöde",
       Kind::changed,
       {{U'ü', U"ß"}, {U'ï', U"i"}, {U'ö', U""}}},
      // Keys are read in order: a missing last one may only be late.
      {"the last character missing", U"", U"Gr", U"Grü", Kind::not_located},
      {"nothing arrived", U"abc", U"abc", U"ü", Kind::not_located},
      {"a character on the layout changed (the editor capitalised)", U"", U"Grüße", U"grüße",
       Kind::not_located},
      {"changed amid keys the field had still to read", U".", U".abcßnïcödé", U"ünïcödé",
       Kind::not_located},
      {"changed, and more arrived than was typed", U"", U"Grßße!!", U"Grüße", Kind::not_located},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto found = find_typed(c.before, c.after, c.typed, outside);
    EXPECT_EQ(found.kind, c.kind);
    EXPECT_EQ(found.changes, c.changes);
  }
}

TEST(TypedReadBack, TheAnswerNamesWhatChangedOrSaysNothingWasConfirmed) {
  const std::u32string outside = U"ü✓";
  EXPECT_EQ(typed_answer("element_type", {TypedReadBack::Kind::arrived, {}}, outside).value(),
            nullptr);
  const auto changed = typed_answer(
      "element_type", {TypedReadBack::Kind::changed, {{U'ü', U"ß"}, {U'✓', U""}}}, outside);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().display(),
            "Platform error: element_type: characters outside the keyboard's layout did not "
            "arrive as sent: \"ü\" arrived as \"ß\", \"✓\" was lost (sent \"ü\", \"✓\")");
  const struct {
    TypedReadBack::Kind kind;
    const char* why;
  } unconfirmed[] = {
      {TypedReadBack::Kind::unreadable, "the element's text cannot be read"},
      {TypedReadBack::Kind::not_located, "the typed text cannot be found in the element's text"},
      {TypedReadBack::Kind::unanswered, "the element's application did not answer"},
  };
  for (const auto& c : unconfirmed) {
    SCOPED_TRACE(c.why);
    const auto answer = typed_answer("element_set_value", {c.kind, {}}, outside);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->dump(),
              nlohmann::ordered_json(
                  {{"unconfirmed", "ü✓"},
                   {"message", std::string("element_set_value: typed; the characters "
                                           "outside the keyboard's layout (\"ü\", \"✓\") "
                                           "were not confirmed: ") +
                                   c.why}})
                  .dump());
  }
}

// Answers each read of the element's text by the virtual time it is made at.
class ScriptedText final : public ElementActions {
 public:
  using Script = std::function<RpaResult<std::string>(std::chrono::milliseconds)>;
  ScriptedText(platform::uia::sim::SimClock& clock, Script script)
      : clock_(clock), script_(std::move(script)) {}

  ElementPatterns patterns(const platform::uia::Element&, std::uint64_t) override { return {}; }
  RpaResult<> invoke(const platform::uia::Element&, std::uint64_t) override { return {}; }
  RpaResult<> set_focus(const platform::uia::Element&, std::uint64_t) override { return {}; }
  RpaResult<> set_value(const platform::uia::Element&, std::uint64_t, const std::string&) override {
    return {};
  }
  RpaResult<BoundingRect> bounding_rect(const platform::uia::Element&, std::uint64_t) override {
    return BoundingRect{};
  }
  RpaResult<bool> is_shown(const platform::uia::Element&, std::uint64_t) override { return true; }
  RpaResult<bool> has_keyboard_focus(const platform::uia::Element&, std::uint64_t) override {
    return true;
  }
  RpaResult<std::string> value(const platform::uia::Element&, std::uint64_t) override {
    ++reads;
    return script_(clock_.elapsed());
  }
  int reads = 0;

 private:
  platform::uia::sim::SimClock& clock_;
  Script script_;
};

TEST(TypedReadBack, AnApplicationThatShowsItsKeysLateIsReadUntilItStopsChanging) {
  using RK = TypedReadBack::Kind;
  using Script = ScriptedText::Script;
  const std::u32string typed = U"Grüße", outside = U"üß";
  const auto text = [](std::string s) -> RpaResult<std::string> { return s; };
  struct Case {
    const char* label;
    Script script;
    RK kind;
    std::chrono::milliseconds at_least, at_most;  // virtual time the reading took
    std::u32string before = U"";
  };
  const std::vector<Case> cases = {
      {"shown at once", [&](auto) { return text("Grüße"); }, RK::arrived, 0ms, 0ms},
      {"shown after 2.5 s of nothing", [&](auto t) { return text(t >= 2500ms ? "Grüße" : ""); },
       RK::arrived, 2500ms, 2600ms},
      // Earlier keys still arriving: never still for long, so read on past the settling time.
      {"shown after 6 s of other keys arriving",
       [&](std::chrono::milliseconds t) {
         return text(t >= 6000ms ? std::string(60, 'a') + "Grüße"
                                 : std::string(static_cast<std::size_t>(t.count() / 100), 'a'));
       },
       RK::arrived, 6000ms, 6100ms},
      // Starved of the processor: no key read for longer than the settling time.
      {"shown after 8 s of nothing", [&](auto t) { return text(t >= 8000ms ? "Grüße" : ""); },
       RK::arrived, 8000ms, 8100ms},
      {"shown after 5 s of the text there before",
       [&](auto t) { return text(t >= 5000ms ? "abcGrüße" : "abc"); }, RK::arrived, 5000ms,
       5100ms, U"abc"},
      {"changed, then still", [&](auto t) { return text(t >= 300ms ? "Grßße" : "Gr"); },
       RK::changed, 3300ms, 3400ms},
      {"earlier keys shown, then nothing for 4 s, then the typing",
       [&](auto t) {
         return text(t >= 5000ms ? ".abcabcGrüße" : t >= 1000ms ? ".abcabc" : ".abc");
       },
       RK::arrived, 5000ms, 5100ms, U"."},
      // Text that cannot end with the typing leaves keys unread, or the typing changed: only the
      // whole time tells.
      {"other text shown, then still", [&](auto t) { return text(t >= 300ms ? "abcx" : "abc"); },
       RK::not_located, 30000ms, 30100ms, U"abc"},
      {"changed and put back, then still",
       [&](auto t) { return text(t >= 300ms && t < 600ms ? "abcx" : "abc"); }, RK::not_located,
       30000ms, 30100ms, U"abc"},
      {"changed with its last character on the layout missing, then still",
       [&](auto t) { return text(t >= 300ms ? "Grßß" : ""); }, RK::not_located, 30000ms, 30100ms},
      {"nothing shown", [&](auto) { return text(""); }, RK::not_located, 30000ms, 30100ms},
      // Still taking keys when the usual time is over: read on while the text changes.
      {"shown after 45 s of other keys arriving",
       [&](std::chrono::milliseconds t) {
         return text(t >= 45000ms ? std::string(450, 'a') + "Grüße"
                                  : std::string(static_cast<std::size_t>(t.count() / 100), 'a'));
       },
       RK::arrived, 45000ms, 45100ms},
      {"other keys arriving for 40 s, then still",
       [&](std::chrono::milliseconds t) {
         return text(std::string(static_cast<std::size_t>(std::min<long>(t.count(), 40000) / 100),
                                 'a'));
       },
       RK::not_located, 43000ms, 43100ms},
      {"never still",
       [&](std::chrono::milliseconds t) {
         return text(std::string(static_cast<std::size_t>(t.count() / 100), 'a'));
       },
       RK::not_located, 120000ms, 120100ms},
      {"the text cannot be read",
       [](auto) -> RpaResult<std::string> {
         return std::unexpected(RpaError::platform("UIA get_text failed: no text"));
       },
       RK::unreadable, 0ms, 0ms},
      {"answers after 5 s of reads it left unanswered",
       [&](std::chrono::milliseconds t) -> RpaResult<std::string> {
         if (t < 5000ms) return std::unexpected(RpaError::timeout("no answer"));
         return text("Grüße");
       },
       RK::arrived, 5000ms, 5100ms},
      {"the application does not answer",
       [](auto) -> RpaResult<std::string> {
         return std::unexpected(RpaError::timeout("no answer"));
       },
       RK::unanswered, 30000ms, 30100ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    platform::uia::sim::SimClock clock(std::make_shared<platform::uia::sim::EventLog>());
    ScriptedText actions(clock, c.script);
    const platform::uia::Element element(nullptr);
    auto read = read_typed_back(actions, clock, element, 7, c.before, typed, outside);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->kind, c.kind);
    EXPECT_GE(clock.elapsed(), c.at_least);
    EXPECT_LE(clock.elapsed(), c.at_most);
  }

  platform::uia::sim::SimClock clock(std::make_shared<platform::uia::sim::EventLog>());
  ScriptedText gone(clock, [](auto) -> RpaResult<std::string> {
    return std::unexpected(RpaError::element_stale(7));
  });
  const platform::uia::Element element(nullptr);
  EXPECT_EQ(read_typed_back(gone, clock, element, 7, std::u32string(), typed, outside).error(),
            RpaError::element_stale(7));
  // Unread before typing: nothing to compare with, and nothing is read after.
  ScriptedText unread(clock, [&](auto) { return text("Grüße"); });
  EXPECT_EQ(read_typed_back(unread, clock, element, 7, std::nullopt, typed, outside)->kind,
            RK::unreadable);
  EXPECT_EQ(unread.reads, 0);
}

}  // namespace
}  // namespace tavio::rpa
