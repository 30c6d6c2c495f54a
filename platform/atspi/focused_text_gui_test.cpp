// The text operations against a real GTK entry on the test display, reached over the run's
// accessibility bus: the focused entry with its caret and selection, a selection replaced, text
// inserted at the caret, and what a process without accessible focus answers.

#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <thread>

#include "platform/atspi/focused_text.h"
#include "platform/atspi/gobject_ref.h"
#include "platform/atspi/text_watch.h"
#include "testing/uia_target_process.h"

namespace tavio::platform::atspi {

// A failed replacement shows its message, not the bytes of the answer.
void PrintTo(const std::expected<EditOutcome, AtspiError>& answer, std::ostream* out) {
  if (!answer) {
    *out << "error " << answer.error().code() << ": " << answer.error().message;
    return;
  }
  constexpr const char* kNames[] = {"done", "unchanged", "other"};
  *out << kNames[static_cast<int>(*answer)];
}

namespace {

using namespace std::chrono_literals;

class AtspiFocusedText : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  }

  // The entry's focus shows once the window is active; the window manager may take a moment.
  std::optional<FocusedText> wait_focus(std::uint32_t pid) {
    for (int i = 0; i < 100; ++i) {
      auto probe = focused_text(worker_, pid, 5s);
      EXPECT_TRUE(probe) << probe.error().message;
      if (probe && probe->text) {
        EXPECT_TRUE(probe->application && probe->focus);
        return probe->text;
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  // Probes until `wanted` holds (focus changes reach the tree a little later); the last probe.
  std::optional<FocusProbe> wait_probe(std::uint32_t pid, bool (*wanted)(const FocusProbe&)) {
    std::optional<FocusProbe> seen;
    for (int i = 0; i < 100 && !(seen && wanted(*seen)); ++i) {
      if (seen) std::this_thread::sleep_for(50ms);
      auto probe = focused_text(worker_, pid, 5s);
      EXPECT_TRUE(probe) << probe.error().message;
      if (!probe) return std::nullopt;
      seen = *probe;
    }
    return seen;
  }

  // For a failed edit's message: what the tree says of the focus now, and the window's own
  // focus reports, so a focus lost on the way shows as such.
  std::string focus_now(const testing::UiaTargetProcess& target) {
    auto probe = focused_text(worker_, static_cast<std::uint32_t>(target.pid()), 5s);
    std::string out = !probe                ? "probe failed: " + probe.error().message
                      : !probe->application ? std::string("not on the bus")
                      : !probe->focus       ? std::string("nothing focused")
                      : probe->text         ? "focused " + probe->text->role
                                            : std::string("focused, no text");
    for (const std::string& line : target.lines()) {
      if (line.starts_with("focus ") || line.starts_with("unfocus ")) out += "; " + line;
    }
    return out;
  }

  // The test window on the accessibility bus, shown.
  static std::unique_ptr<testing::UiaTargetProcess> accessible_target(
      std::string entry_text, std::optional<std::pair<int, int>> selected = std::nullopt,
      bool focus_button = false) {
    testing::UiaTargetProcess::Options options;
    options.accessible = true;
    options.entry_text = std::move(entry_text);
    options.selected = selected;
    options.focus_button = focus_button;
    auto target = std::make_unique<testing::UiaTargetProcess>(options);
    EXPECT_TRUE(target->wait_ready());
    return target;
  }

  AtspiWorker worker_;
};

TEST_F(AtspiFocusedText, SelectionIsReplacedInTheFocusedEntry) {
  auto target = accessible_target("Blood pressure high", std::pair{15, 19});
  auto focused = wait_focus(static_cast<std::uint32_t>(target->pid()));
  ASSERT_TRUE(focused);
  EXPECT_TRUE(focused->editable);
  EXPECT_EQ(focused->selection, (TextRange{15, 19}));

  EXPECT_EQ(replace_focused_selection(worker_, static_cast<std::uint32_t>(target->pid()),
                                      "normal — 120/80", 5s),
            EditOutcome::done)
      << focus_now(*target);
  EXPECT_TRUE(target->wait_line("entry Blood pressure normal — 120/80"));
  auto after = wait_focus(static_cast<std::uint32_t>(target->pid()));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->caret, 30);  // after the new text, counted in characters
  EXPECT_FALSE(after->selection);
}

// The read-back looks at a window of the text around the insertion, not the whole text: a
// long text behind the selection (that does not repeat itself) still shows the insertion as
// the only change.
TEST_F(AtspiFocusedText, ASelectionFarFromTheTextsEndIsReplacedAndReadBack) {
  const std::string rest = " " + std::string(4100, 'a') + std::string(4100, 'b');
  auto target = accessible_target("Findings" + rest, std::pair{0, 8});
  auto focused = wait_focus(static_cast<std::uint32_t>(target->pid()));
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->selection, (TextRange{0, 8}));

  EXPECT_EQ(
      replace_focused_selection(worker_, static_cast<std::uint32_t>(target->pid()), "Results", 5s),
      EditOutcome::done)
      << focus_now(*target);
  EXPECT_TRUE(target->wait_line("entry Results" + rest));
}

TEST_F(AtspiFocusedText, TextGoesInAtTheCaretWhenNothingIsSelected) {
  auto target = accessible_target("Pulse");
  auto focused = wait_focus(static_cast<std::uint32_t>(target->pid()));
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->caret, 5);
  EXPECT_FALSE(focused->selection);
  EXPECT_EQ(
      replace_focused_selection(worker_, static_cast<std::uint32_t>(target->pid()), " 72", 5s),
      EditOutcome::done)
      << focus_now(*target);
  EXPECT_TRUE(target->wait_line("entry Pulse 72"));
}

// A paste the entry answered by deleting the selection and putting nothing in its place: however
// short the transcript, that is no insertion (the transcript must stay on the clipboard).
TEST_F(AtspiFocusedText, ASelectionDeletedWithNothingInItsPlaceIsNoShortInsertion) {
  auto target = accessible_target("alpha beta gamma", std::pair{6, 10});
  const auto pid = static_cast<std::uint32_t>(target->pid());
  ASSERT_TRUE(wait_focus(pid));
  auto watch = watch_focused_text(worker_, pid, 5s);
  ASSERT_TRUE(watch) << watch.error().message;
  const TextRange range = (*watch)->insertion_range();
  ASSERT_EQ(range, (TextRange{6, 10}));
  auto deleted = worker_.run(
      [id = (*watch)->id()] {
        AtspiAccessible* object = watched_object(id);
        Ref<AtspiEditableText> editable(object ? atspi_accessible_get_editable_text_iface(object)
                                               : nullptr);
        return editable && atspi_editable_text_delete_text(editable.get(), 6, 10, nullptr);
      },
      5s);
  ASSERT_TRUE(deleted && *deleted);
  ASSERT_TRUE(target->wait_line("entry alpha  gamma"));
  for (const std::size_t length : {1u, 2u}) {
    SCOPED_TRACE(length);
    EXPECT_NE((*watch)->await_insertion(range, length, 400ms), TextChange::inserted);
  }
}

TEST_F(AtspiFocusedText, AFocusedButtonIsNoTextAndRefusesTheText) {
  auto target = accessible_target("", std::nullopt, true);
  const auto pid = static_cast<std::uint32_t>(target->pid());
  auto seen = wait_probe(pid, [](const FocusProbe& p) { return p.focus; });
  ASSERT_TRUE(seen && seen->focus);
  EXPECT_TRUE(seen->application);
  EXPECT_FALSE(seen->text);
  auto refused = replace_focused_selection(worker_, pid, "x", 5s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The focused object is not an editable text");
}

TEST_F(AtspiFocusedText, AnEntryInAWindowBehindAnotherHasNoFocus) {
  auto target = accessible_target("Pulse");
  const auto pid = static_cast<std::uint32_t>(target->pid());
  ASSERT_TRUE(wait_focus(pid));
  testing::OwnTestWindow front;  // the window manager gives the new window the focus
  auto seen = wait_probe(pid, [](const FocusProbe& p) { return !p.focus; });
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->application);
  EXPECT_FALSE(seen->focus);
  auto refused = replace_focused_selection(worker_, pid, " 72", 5s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Nothing has the keyboard focus");
}

TEST_F(AtspiFocusedText, AProcessWithoutAccessibleObjectsHasNoFocusedText) {
  // This test program is on no accessibility bus.
  auto none = focused_text(worker_, static_cast<std::uint32_t>(::getpid()), 5s);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(none->application);
  EXPECT_FALSE(none->focus);
  EXPECT_FALSE(none->text);
  auto refused =
      replace_focused_selection(worker_, static_cast<std::uint32_t>(::getpid()), "x", 5s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, AtspiError::Kind::Failed);
  EXPECT_EQ(refused.error().message, "Nothing has the keyboard focus");
}

}  // namespace
}  // namespace tavio::platform::atspi
