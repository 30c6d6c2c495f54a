// Putting text on the clipboard with retries while another program holds it, over the simulated
// clipboard: attempts, pauses and their log lines, the give-up text, failures that are not worth
// a retry, and the copy's log line counting UTF-8 bytes.

#include "platform/clipboard/clipboard.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/clipboard/sim/sim_clipboard.h"
#include "testing/log_capture.h"

namespace tavio::platform::clipboard {
namespace {

using namespace std::chrono_literals;

// Records the durations asked for in place of waiting, so the retries run at once. The callback
// keeps this object's address, so a Pauses must outlive the calls it is handed to.
struct Pauses {
  std::vector<std::chrono::milliseconds> taken;
  Pause pause() {
    return [this](std::chrono::milliseconds d) { taken.push_back(d); };
  }
};

TEST(ClipboardRetries, BusyAttemptsArePausedAndLoggedUntilTheThirdGivesUp) {
  struct Case {
    int busy_writes;
    bool succeeds;
    std::size_t pauses;
  };
  // Three attempts leave room for two pauses. With 2 busy writes the third attempt succeeds; with
  // 3 or 9 it gives up, again after two pauses and with the old content still in place.
  for (const Case& c : {Case{0, true, 0}, Case{1, true, 1}, Case{2, true, 2}, Case{3, false, 2},
                        Case{9, false, 2}}) {
    SCOPED_TRACE(c.busy_writes);
    testing::LogCapture logs;
    SimClipboard clipboard;
    clipboard.set_content({std::string("before"), false});
    clipboard.set_busy_writes(c.busy_writes);
    Pauses pauses;
    auto set = set_clipboard_text(clipboard, "dictated", pauses.pause());
    EXPECT_EQ(set.has_value(), c.succeeds);
    EXPECT_EQ(pauses.taken, std::vector<std::chrono::milliseconds>(c.pauses, 100ms));
    EXPECT_EQ(clipboard.content().text, c.succeeds ? "dictated" : "before");
    if (!c.succeeds) {
      EXPECT_EQ(set.error(), "Failed to open clipboard after retries");
    }
    EXPECT_EQ(logs.contains("Clipboard busy (attempt 1), retrying..."), c.busy_writes >= 1);
    EXPECT_EQ(logs.contains("Clipboard busy (attempt 2), retrying..."), c.busy_writes >= 2);
    // The third attempt is the last: no retry follows it, so it logs no such line.
    EXPECT_FALSE(logs.contains("(attempt 3)"));
  }
}

TEST(ClipboardRetries, AFailureThatIsNotBusyIsReturnedAtOnce) {
  SimClipboard clipboard;
  // The simulated error carries false where a busy one carries true, and that ends the attempts at
  // the first.
  clipboard.fail_writes_with("Cannot open the X display");
  Pauses pauses;
  auto set = set_clipboard_text(clipboard, "x", pauses.pause());
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "Cannot open the X display");
  EXPECT_TRUE(pauses.taken.empty());

  // Captured only from here, so the line checked below comes from the copy and not from the call
  // above.
  testing::LogCapture logs;
  auto copied = copy_text_to_clipboard(clipboard, "x", pauses.pause());
  ASSERT_FALSE(copied);
  EXPECT_TRUE(logs.contains("[Dictation] [clipboard] Clipboard write failed: Cannot open the X display"));
}

TEST(ClipboardRetries, ACopyCountsBytesAndAnEmptyTextIsNoError) {
  testing::LogCapture logs;
  SimClipboard clipboard;
  Pauses pauses;
  ASSERT_TRUE(copy_text_to_clipboard(clipboard, "Grüße 😀", pauses.pause()));
  EXPECT_EQ(clipboard.content().text, "Grüße 😀");
  // "Grüße " takes 8 bytes, as ü and ß are two each, and the emoji takes 4, which makes 12.
  EXPECT_TRUE(logs.contains("Copied 12 chars to clipboard (no paste — not in text field)"));
  ASSERT_TRUE(set_clipboard_text(clipboard, "", pauses.pause()));
  EXPECT_EQ(clipboard.content().text, "");
}

}  // namespace
}  // namespace tavio::platform::clipboard
