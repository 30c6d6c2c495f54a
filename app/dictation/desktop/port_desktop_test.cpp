// The insertion rules on the simulated desktop: which method a focused window gets (paste class,
// editable text, caret, nothing), the captured target standing in for this program's window, the
// paste's clipboard hand-over and its post-paste wait, and the errors that end an insertion.

#include "app/dictation/desktop/port_desktop.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/dictation/desktop/sim_desktop_port.h"
#include "testing/eventually.h"
#include "testing/log_capture.h"

namespace tavio::app::dictation {
namespace {

// The desktop under test is built with this process id, so a window carrying it counts as this
// program's own. The window ids matter as values too: the expected events are literal strings such
// as "paste 10" and "focus 10", so changing kApp means changing those strings.
constexpr std::uint32_t kOwnPid = 1;
constexpr std::int64_t kApp = 10;
constexpr std::int64_t kOwn = 20;

// Builds a window that answers on the accessibility bus unless a wrapper below changes that. In
// the rows, editable gives the direct replacement, caret without editable gives the paste that is
// read back, and neither flag gives "takes no text", whatever the class.
SimWindow window(std::int64_t id, std::uint32_t pid, std::string cls, bool editable, bool caret) {
  SimWindow w;
  w.window = DesktopWindow{id, pid, std::move(cls)};
  w.image_name = pid == kOwnPid ? "tavio" : "app";
  w.editable = editable;
  w.caret = caret;
  return w;
}

// Takes its window by value and returns the changed copy, as the two wrappers below do, so the
// calls can be nested inside front(). Off the bus the focused kind is unknown, which lets the
// decision reach the paste classes, the pseudo-terminal check and the check for a missing process
// id.
SimWindow off_bus(SimWindow w) {
  w.accessible = false;
  return w;
}
// Marks the focused object itself as a terminal. Used with a class that is_terminal_class does not
// list, so only the answer from the bus can stop the paste.
SimWindow terminal(SimWindow w) {
  w.terminal = true;
  return w;
}
// Sets in advance how the direct replacement turns out, which drives each branch of
// replace_or_fall_back: unchanged may still paste, while unconfirmed and other must end as a copy.
SimWindow edits(SimWindow w, ReplaceOutcome outcome) {
  w.edit = outcome;
  return w;
}

// One row of the table. The rows are filled by position, so a new field belongs at the end with a
// default, as log_line has; elsewhere it shifts the values of the rows.
struct Case {
  std::string name;
  std::function<void(SimDesktopPort&)> setup;
  std::optional<CapturedTarget> target;
  std::string text = "dictated";
  // An outcome held as a string means insert_text must fail with exactly that text; a method means
  // it must succeed.
  std::variant<InsertionMethod, std::string> outcome;  // the method, or the error text
  // Read from window kApp whichever window is in front. Rows that never add that window expect an
  // empty string here.
  std::string app_text;                                // what the app window holds after
  // No value means the clipboard holds no text at all, which is not the same as holding an empty
  // one.
  std::optional<std::string> clipboard;                // the clipboard's text after
  // The complete list in order, compared for equality: one pause too many fails the row, and an
  // empty list shows that no keys went out. Clipboard writes do not appear in it, so a plain copy
  // leaves it empty.
  std::vector<std::string> events;
  std::string log_line = {};  // a line the insertion must log
};

// Both ids must match an existing window: with window 10 now belonging to process 101, the target
// is stale and the text is only copied.
const CapturedTarget kTarget{100, kApp, "app"};

std::vector<Case> cases() {
  auto user_text = [](SimDesktopPort& p) { p.sim_clipboard().set_content({"user", false}); };
  // Puts the window in front before the insertion. Where it is the captured target,
  // resolve_target_window finds it active already and does not focus it, so these rows expect no
  // "focus 10".
  auto front = [user_text](SimWindow w) {
    return [w, user_text](SimDesktopPort& p) {
      p.add_window(w);
      p.activate(w.window.id);
      user_text(p);
    };
  };
  // The keys, the first pause, and 300 ms without another fetch.
  const std::vector<std::string> paste = {"paste 10", "pause 150", "pause 50", "pause 50",
                                          "pause 50", "pause 50",  "pause 50", "pause 50"};
  // For pastes that are read back: check_paste runs before the clipboard is written and before the
  // keys, so its event comes first. Pastes off the bus and into a drawn document have no such
  // check and use the plain list.
  auto read_then = [](std::vector<std::string> events) {
    events.insert(events.begin(), "read 10");
    return events;
  };
  return {
      {"an editable text of a paste class has its selection replaced",
       front(window(kApp, 100, "Firefox", true, true)),
       kTarget,
       "dictated",
       InsertionMethod::replace_selection,
       "dictated",
       "user",
       {"replace 10"}},
      {"a paste class whose focused object takes no text: copy only",
       front(window(kApp, 100, "Chromium", false, false)),
       kTarget,
       "dictated",
       InsertionMethod::clipboard_copy,
       "",
       "dictated",
       {},
       "Focused object takes no text"},
      {"a paste class off the accessibility bus takes a paste (classes without letter case)",
       front(off_bus(window(kApp, 100, "GOOGLE-CHROME", false, false))), kTarget, "dictated",
       InsertionMethod::clipboard_paste, "dictated", "user", paste,
       "Known paste class — clipboard paste path"},
      {"an unlisted class off the accessibility bus takes a paste",
       front(off_bus(window(kApp, 100, "Emacs", false, false))), kTarget, "dictated",
       InsertionMethod::clipboard_paste, "dictated", "user", paste, "Caret detection: true"},
      {"an editable text of an unlisted class has its selection replaced",
       front(window(kApp, 100, "Gedit", true, true)),
       kTarget,
       "dictated",
       InsertionMethod::replace_selection,
       "dictated",
       "user",
       {"replace 10"}},
      {"an empty text is replaced in too",
       front(window(kApp, 100, "Gedit", true, true)),
       kTarget,
       "",
       InsertionMethod::replace_selection,
       "",
       "user",
       {"replace 10"}},
      {"an edit answered as done that changed nothing falls back to the paste",
       front(edits(window(kApp, 100, "Gedit", true, true), ReplaceOutcome::unchanged)), kTarget,
       "dictated", InsertionMethod::clipboard_paste, "dictated", "user",
       [&] {
         // The order follows the fallback: the replacement is tried, reports no change, and only
         // then is the text read for the check and the paste sent. The result is "replace 10",
         // "read 10", "paste 10" and the pauses.
         auto events = read_then(paste);
         events.insert(events.begin(), "replace 10");
         return events;
       }(),
       "did not change — pasting instead"},
      {"an edit that changed the text otherwise: copy only, never a second insertion",
       front(edits(window(kApp, 100, "Gedit", true, true), ReplaceOutcome::other)),
       kTarget,
       "dictated",
       InsertionMethod::clipboard_copy,
       "?",
       "dictated",
       {"replace 10"},
       "changed otherwise than asked — copy only"},
      {"a text field without a direct edit takes a paste",
       front(window(kApp, 100, "Emacs", false, true)), kTarget, "dictated",
       InsertionMethod::clipboard_paste, "dictated", "user", read_then(paste),
       "Focused text field without direct edit"},
      {"a terminal window class: copy only, no keys",
       front(off_bus(window(kApp, 100, "XTerm", false, true))),
       kTarget,
       "dictated",
       InsertionMethod::clipboard_copy,
       "",
       "dictated",
       {},
       "Terminal window — copy only"},
      {"a focused terminal of an unlisted class: copy only, no keys",
       front(terminal(window(kApp, 100, "Guake-Like", false, true))),
       kTarget,
       "dictated",
       InsertionMethod::clipboard_copy,
       "",
       "dictated",
       {},
       "Focused terminal — copy only"},
      {"nothing that takes text is focused: copy only",
       front(window(kApp, 100, "XEyes", false, false)),
       kTarget,
       "dictated",
       InsertionMethod::clipboard_copy,
       "",
       "dictated",
       {},
       "Focused object takes no text"},
      {"no window at all: copy only",
       user_text,
       std::nullopt,
       "dictated",
       InsertionMethod::clipboard_copy,
       "",
       "dictated",
       {}},
      {"this program in front: the captured target is focused and decides",
       [&](SimDesktopPort& p) {
         // The target is on the bus and editable, so once it has the focus its own kind decides
         // and the text is replaced directly. The active window is asked for again after focusing;
         // going by the first answer would examine this program's window instead.
         p.add_window(window(kApp, 100, "Gedit", true, true));
         p.add_window(window(kOwn, kOwnPid, "Tavio", false, true));
         p.activate(kOwn);
         user_text(p);
       },
       kTarget,
       "dictated",
       InsertionMethod::replace_selection,
       "dictated",
       "user",
       {"focus 10", "replace 10"},
       "focused the captured target"},
      {"this program in front without a target: copy only",
       front(window(kOwn, kOwnPid, "Tavio", true, true)),
       std::nullopt,
       "dictated",
       InsertionMethod::clipboard_copy,
       "",
       "dictated",
       {},
       "frontmost is Tavio with no captured target — dropping to clipboard-only"},
      {"a target whose window closed: copy only",
       front(window(kOwn, kOwnPid, "Tavio", true, true)),
       kTarget,
       "dictated",
       InsertionMethod::clipboard_copy,
       "",
       "dictated",
       {},
       "captured target window is stale"},
      {"a program started since holds the closed target's window id: copy only",
       front(window(kApp, 101, "Emacs", false, true)),
       kTarget,
       "dictated",
       InsertionMethod::clipboard_copy,
       "",
       "dictated",
       {},
       "captured target window is stale"},
      {"a clipboard holding only an image: copy instead of a paste",
       [&](SimDesktopPort& p) {
         p.add_window(window(kApp, 100, "Emacs", false, true));
         p.activate(kApp);
         // No text but another format, and no forms that were read: the paste is given up before
         // check_paste runs, which is why not even "read 10" is expected.
         p.sim_clipboard().set_content({std::nullopt, true});
       },
       kTarget,
       "dictated",
       InsertionMethod::clipboard_copy,
       "",
       "dictated",
       {},
       "Clipboard holds no text — copy only, no paste"},
      {"an empty clipboard is emptied again after the paste",
       [&](SimDesktopPort& p) {
         // Nothing is put on the clipboard here, so the paste has no saved content. Concluding it
         // must then clear the transcript away, and the row expects no text rather than an empty
         // one.
         p.add_window(window(kApp, 100, "Emacs", false, true));
         p.activate(kApp);
       },
       kTarget, "dictated", InsertionMethod::clipboard_paste, "dictated", std::nullopt,
       read_then(paste), "Cleared clipboard (was empty)"},
      {"failed paste keys: their text, the transcript left on the clipboard",
       [&](SimDesktopPort& p) {
         front(window(kApp, 100, "Emacs", false, true))(p);
         // The keys are sent after the clipboard write, so this failure leaves the transcript in
         // place of "user". It also returns before await_fetch, so neither the paste nor a pause
         // is among the events.
         p.fail_paste_keys_with("XTest extension missing");
       },
       kTarget,
       "dictated",
       std::string("XTest extension missing"),
       "",
       "dictated",
       {"read 10"},
       "Ctrl+V simulation failed: XTest extension missing"},
      {"a failed clipboard write ends the paste",
       [&](SimDesktopPort& p) {
         front(window(kApp, 100, "Emacs", false, true))(p);
         // The write fails before any key is sent, so the user's text is still there afterwards.
         // Only the read for the check has happened by then.
         p.sim_clipboard().fail_writes_with("Cannot open the X display");
       },
       kTarget,
       "dictated",
       std::string("Cannot open the X display"),
       "",
       "user",
       {"read 10"},
       "Clipboard write failed: Cannot open the X display"},
      {"a field that fetches the paste and keeps its text: the transcript stays on the clipboard",
       [&](SimDesktopPort& p) {
         SimWindow w = window(kApp, 100, "Spin", false, true);
         // The field fetches the text, so the wait ends after the usual quiet time with the same
         // events as a good paste. Only the read-back tells the difference, and it turns the
         // answer into pending instead of restoring the user's clipboard.
         w.refuses_paste = true;
         front(w)(p);
       },
       kTarget, "dictated", InsertionMethod::clipboard_paste_pending, "", "dictated",
       read_then(paste),
       "The pasted text does not show in the focused text yet — the transcript stays on the "
       "clipboard until it does"},
      {"a target that fetches again and again: the user's text goes back once it is quiet",
       [&](SimDesktopPort& p) {
         SimWindow w = off_bus(window(kApp, 100, "Calc-Like", false, false));
         w.refetches = 3;
         front(w)(p);
       },
       kTarget, "dictated", InsertionMethod::clipboard_paste, "dictated", "user",
       [&] {
         auto events = paste;
         // Each new fetch restarts the quiet time. With two more polls the wait ends at 150 + 8 ×
         // 50 = 550 ms, so the last new fetch was seen at 250 ms and 300 ms of quiet followed it.
         events.insert(events.end(), 2, "pause 50");
         return events;
       }(),
       "Target still fetching, waiting..."},
      {"only another client fetched the paste: copy only",
       [&](SimDesktopPort& p) {
         front(off_bus(window(kApp, 100, "NoText", false, false)))(p);
         // await_fetch counts fetches by the target's window id, 10, so what client 77 does must
         // not end the wait. Were all clients counted, this row would be answered as a finished
         // paste and the user's text put back too early.
         p.add_bystander(77);
         p.ignore_pastes(true);
       },
       kTarget, "dictated", InsertionMethod::clipboard_paste_pending, "", "dictated",
       [&] {
         std::vector<std::string> events = {"paste 10", "pause 150"};
         events.insert(events.end(), 37, "pause 50");
         return events;
       }(),
       "The target has not fetched the pasted text yet — the transcript stays on the clipboard"},
      {"an unlisted window off the bus that runs a pseudo-terminal: copy only, no keys",
       [&](SimDesktopPort& p) {
         // The class is in neither list and the bus says nothing, so holds_terminal on process 100
         // is the check that decides. Without it the window would take the path of an unlisted
         // class and get a paste.
         SimWindow w = off_bus(window(kApp, 100, "Mlterm", false, false));
         w.pseudo_terminal = true;
         front(w)(p);
       },
       kTarget,
       "dictated",
       InsertionMethod::clipboard_copy,
       "",
       "dictated",
       {},
       "Window runs a pseudo-terminal — copy only, no keys"},
      {"a window off the bus that names no process may be a terminal: copy only, no keys",
       front(off_bus(window(kApp, 0, "Handmade-Term", false, false))),
       std::nullopt,
       "dictated",
       InsertionMethod::clipboard_copy,
       "",
       "dictated",
       {},
       "Window names no process — may be a terminal"},
      {"one that names no process but whose class takes a paste gets the paste",
       front(off_bus(window(kApp, 0, "Firefox", false, false))), std::nullopt, "dictated",
       InsertionMethod::clipboard_paste, "dictated", "user", paste,
       "Known paste class — clipboard paste path"},
      // A bus that ran out of time cannot say what the field did: nothing is put in unread.
      {"an application on the bus that does not answer in time: copy only, no keys, whatever its "
       "class",
       [&](SimDesktopPort& p) {
         SimWindow w = window(kApp, 100, "Firefox", true, true);
         // The window is editable and of a paste class, and either would normally get the text
         // inserted. The unanswered kind returns before both are considered.
         w.answers = false;
         front(w)(p);
       },
       kTarget, "dictated", InsertionMethod::clipboard_copy, "", "dictated", {},
       "did not answer the accessibility bus in time — copy only, no keys"},
      {"an edit not confirmed in time: copy only, never a paste that could put it in twice",
       front(edits(window(kApp, 100, "Gedit", true, true), ReplaceOutcome::unconfirmed)),
       kTarget, "dictated", InsertionMethod::clipboard_copy, "", "dictated", {"replace 10"},
       "The replacement was not confirmed — copy only, no paste"},
      {"a text field that cannot be read before the paste: copy only, no keys",
       [&](SimDesktopPort& p) {
         SimWindow w = window(kApp, 100, "Emacs", false, true);
         // check_paste then gives nothing to compare with, and the paste stops before its
         // clipboard write and its keys. The transcript arrives by copy_only instead.
         w.readable = false;
         front(w)(p);
       },
       kTarget, "dictated", InsertionMethod::clipboard_copy, "", "dictated", {},
       "cannot be read before the paste — copy only"},
      {"an editable text that changed nothing and cannot be read before the paste: copy only",
       [&](SimDesktopPort& p) {
         SimWindow w = edits(window(kApp, 100, "Gedit", true, true), ReplaceOutcome::unchanged);
         // The fallback after an unchanged replacement goes through the same read-back rule, so it
         // ends as a copy too. The replacement attempt remains the only event.
         w.readable = false;
         front(w)(p);
       },
       kTarget, "dictated", InsertionMethod::clipboard_copy, "", "dictated", {"replace 10"},
       "cannot be read before the paste — copy only"},
      {"a drawn document takes the paste and the transcript stays on the clipboard",
       [&](SimDesktopPort& p) {
         SimWindow w = window(kApp, 100, "AbiWord", false, false);
         // A drawn document has no read-back, so a seen fetch alone makes this a clipboard_paste.
         // It differs from a paste off the bus in what stays behind: "dictated", not "user".
         w.canvas = true;
         front(w)(p);
       },
       kTarget, "dictated", InsertionMethod::clipboard_paste, "dictated", "dictated", paste,
       "Focused drawing area without text"},
  };
}

// Each row gets a new port and a new desktop, so no pending paste or inherited clipboard passes
// from one row to the next.
TEST(InsertionMethodTable, EachFocusGetsItsMethod) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Declared before the port and the desktop, so it is destroyed after them.
    testing::LogCapture logs;
    auto port = std::make_shared<SimDesktopPort>();
    c.setup(*port);
    PortDesktop desktop(port, kOwnPid);
    auto got = desktop.insert_text(c.target, c.text);
    if (std::holds_alternative<InsertionMethod>(c.outcome)) {
      // An ASSERT leaves the whole test, not just this row: after a wrong kind of outcome the
      // later rows are not run.
      ASSERT_TRUE(got) << got.error();
      // Comparing the names makes a failure print the methods in words.
      EXPECT_EQ(insertion_method_name(*got),
                insertion_method_name(std::get<InsertionMethod>(c.outcome)));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), std::get<std::string>(c.outcome));
    }
    EXPECT_EQ(port->window_text(kApp), c.app_text);
    EXPECT_EQ(port->sim_clipboard().content().text, c.clipboard);
    EXPECT_EQ(port->events(), c.events);
    if (!c.log_line.empty()) {
      // Rows give only part of a line. Some of those lines are logged at debug level, such as
      // "Target still fetching, waiting...", so the capture has to include that level.
      EXPECT_TRUE(logs.contains(c.log_line)) << c.log_line;
    }
    // The check looks for the plain word, so a new log message that happens to contain "dictated"
    // fails it as well.
    EXPECT_FALSE(logs.contains("dictated")) << "the text itself is never logged";
  }
}

// A paste the target has not taken two seconds after the keys: the answer says so, and the
// transcript stays on the clipboard while the keys may still be read. What the target (or
// anyone) does next decides: a late fetch is a paste, and the user's clipboard comes back then;
// another program taking the clipboard, the next dictation or the program's end leave it copy
// only, and the next paste still puts the user's own clipboard back.
TEST(InsertionMethodTable, APasteTakenLateIsDecidedByWhatTheTargetDoes) {
  // What happens while the first paste is pending. Each value is one way for the watch to end, and
  // the switch below plays it out.
  enum class Then {
    target_fetches,
    other_program_copies,
    next_dictation,
    next_dictation_edits,
    program_ends
  };
  struct Row {
    const char* name;
    Then then;
    // The outcome told for the first paste through its callback, not the result of a second
    // dictation.
    InsertionMethod settled;
    std::optional<std::string> clipboard;  // its text once settled
  };
  for (const Row& row :
       {Row{"the target fetches late", Then::target_fetches, InsertionMethod::clipboard_paste,
            "user"},
        Row{"another program takes the clipboard", Then::other_program_copies,
            InsertionMethod::clipboard_copy, "copied elsewhere"},
        Row{"the next dictation comes first", Then::next_dictation,
            InsertionMethod::clipboard_copy, "user"},
        // Told copy only, so the transcript is still there to paste; and the first paste's keys
        // may still be read, which must not paste the user's own clipboard.
        Row{"the next dictation goes straight into an editable text",
            Then::next_dictation_edits, InsertionMethod::clipboard_copy, "dictated"},
        Row{"the program ends", Then::program_ends, InsertionMethod::clipboard_copy,
            "dictated"}}) {
    SCOPED_TRACE(row.name);
    testing::LogCapture logs;
    auto port = std::make_shared<SimDesktopPort>();
    // Off the bus: only the target's fetch tells.
    port->add_window(off_bus(window(kApp, 100, "Emacs", false, false)));
    port->activate(kApp);
    port->sim_clipboard().set_content({"user", false});
    // The keys still go out and are recorded, but the window does not fetch the text, so
    // await_fetch runs to its limit and the insertion answers pending.
    port->ignore_pastes(true);
    PortDesktop desktop(port, kOwnPid);
    // Guards the list of told outcomes, since the callback can come from another thread while the
    // test is polling.
    std::mutex mutex;
    std::vector<InsertionMethod> told;
    auto settled = [&](InsertionMethod m) {
      std::lock_guard lock(mutex);
      told.push_back(m);
    };
    auto got = desktop.insert_text(kTarget, "dictated", settled);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, InsertionMethod::clipboard_paste_pending);
    std::vector<std::string> expected = {"paste 10", "pause 150"};
    expected.insert(expected.end(), 37, "pause 50");  // 150 ms + 37 × 50 ms = 2 s
    EXPECT_EQ(port->events(), expected);
    // The figure is the sum of the pauses asked for, not time measured on a clock.
    EXPECT_TRUE(logs.contains("Post-paste wait complete (2000ms)"));
    // A while later the keys may still be read: they must paste the transcript.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(port->sim_clipboard().content().text, "dictated");
    // Pending was given as the return value only. The callback stays silent until something
    // decides the paste; time passing does not.
    EXPECT_TRUE(told.empty());

    switch (row.then) {
      case Then::target_fetches:
        // Fetches as the target's own client, which is what the watch counts. It must still get
        // the transcript, and only afterwards may "user" return.
        EXPECT_EQ(port->sim_clipboard().fetch_text(kApp), "dictated");
        break;
      case Then::other_program_copies:
        // The clipboard now belongs to someone else, so the saved "user" must not be written over
        // it.
        port->sim_clipboard().set_content({"copied elsewhere", false});
        break;
      case Then::next_dictation: {
        port->ignore_pastes(false);
        // insert_text first ends the pending paste, which tells clipboard_copy and moves the saved
        // "user" into inherited_. The new paste takes its saved content from there; reading the
        // clipboard would give "dictated" and put that back instead.
        auto next = desktop.insert_text(kTarget, "second", settled);
        ASSERT_TRUE(next) << next.error();
        EXPECT_EQ(*next, InsertionMethod::clipboard_paste);
        EXPECT_EQ(port->window_text(kApp), "second");
        break;
      }
      case Then::next_dictation_edits: {
        constexpr std::int64_t kEditor = 11;
        port->add_window(window(kEditor, 200, "Gedit", true, true));
        port->activate(kEditor);
        // The replacement does not touch the clipboard, so "dictated" stays on it. insert_text
        // then drops the inherited content, and a later paste would save whatever the clipboard
        // holds at that time.
        auto next = desktop.insert_text(CapturedTarget{200, kEditor, "app"}, "second", settled);
        ASSERT_TRUE(next) << next.error();
        EXPECT_EQ(*next, InsertionMethod::replace_selection);
        EXPECT_EQ(port->window_text(kEditor), "second");
        break;
      }
      case Then::program_ends:
        // Ends the pending paste before handing the clipboard over, so what is handed over is the
        // transcript and the callback is still told.
        desktop.hand_over_clipboard_at_exit();
        break;
    }
    // Waits for the first call only; which outcome it brought is checked below.
    ASSERT_TRUE(testing::eventually([&] {
      std::lock_guard lock(mutex);
      return !told.empty();
    }));
    // Leaves time for a wrong second call, or a late change of the clipboard, to show before the
    // checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
      std::lock_guard lock(mutex);
      // The second dictation got the same callback. A single entry therefore also shows that an
      // insertion finished at once does not use it.
      EXPECT_EQ(told, std::vector<InsertionMethod>{row.settled}) << "told once";
    }
    EXPECT_EQ(port->sim_clipboard().content().text, row.clipboard);
    EXPECT_TRUE(logs.contains(std::string("Late paste settled: ") +
                              std::string(insertion_method_name(row.settled))));
    EXPECT_FALSE(logs.contains("dictated")) << "the text itself is never logged";
  }
}

// A clipboard with more than text (an image and its HTML, say) comes back with every form.
TEST(InsertionMethodTable, EveryFormOfTheUsersClipboardComesBackAfterAPaste) {
  auto port = std::make_shared<SimDesktopPort>();
  port->add_window(off_bus(window(kApp, 100, "Emacs", false, false)));
  port->activate(kApp);
  // Other formats are present, but their forms were read, so the paste goes ahead and the whole
  // content is saved. The image bytes are given with their length, 5, because they end in a zero
  // byte that a plain literal would lose.
  const platform::clipboard::ClipboardContent user{
      "Befund",
      true,
      {{"text/html", "text/html", 8, "<b>Befund</b>"},
       {"UTF8_STRING", "UTF8_STRING", 8, "Befund"},
       {"image/png", "image/png", 8, std::string("\x89PNG\0", 5)}}};
  port->sim_clipboard().set_content(user);
  PortDesktop desktop(port, kOwnPid);
  auto got = desktop.insert_text(kTarget, "dictated");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, InsertionMethod::clipboard_paste);
  EXPECT_EQ(port->window_text(kApp), "dictated");
  // Compares the forms rather than the text: putting back only "Befund" as text would lose the
  // HTML and the image.
  EXPECT_EQ(port->sim_clipboard().content().forms, user.forms);
}

// Forms that could not be read are not there to put back: the others are, and the log names
// the missing ones (never their content).
TEST(InsertionMethodTable, FormsThatCouldNotBeReadAreNamedWhenTheOthersGoBack) {
  testing::LogCapture logs;
  auto port = std::make_shared<SimDesktopPort>();
  port->add_window(off_bus(window(kApp, 100, "Emacs", false, false)));
  port->activate(kApp);
  platform::clipboard::ClipboardContent user{
      "Befund", true, {{"UTF8_STRING", "UTF8_STRING", 8, "Befund"}}};
  // These names stand beside one form that was read. Because that form exists, the clipboard does
  // not count as unreadable and the paste is not refused.
  user.dropped = {"image/tiff", "image/x-icon"};
  port->sim_clipboard().set_content(user);
  PortDesktop desktop(port, kOwnPid);
  auto got = desktop.insert_text(kTarget, "dictated");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, InsertionMethod::clipboard_paste);
  // What was read comes back in full although the set is incomplete; the two dropped names do not
  // turn into empty forms.
  EXPECT_EQ(port->sim_clipboard().content().forms, user.forms);
  EXPECT_TRUE(logs.contains(
      "Clipboard forms not restored (they could not be read): image/tiff, image/x-icon"));
}

}  // namespace
}  // namespace tavio::app::dictation
