// Text insertion on the test display into a real GTK window, with the accessibility bus of the
// test run: the entry's selection replaced without the clipboard, a focused button getting a copy
// only, a window that is not on the accessibility bus getting a paste with the user's
// clipboard text put back, and a field that cannot be asked or confirmed in time getting no
// paste.

#include <gtest/gtest.h>
// After gtest: Xlib's None macro would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "app/dictation/desktop/accessible_text.h"
#include "app/dictation/desktop/port_desktop.h"
#include "app/dictation/desktop/x11_desktop_port.h"
#include "platform/clipboard/x11/x11_clipboard.h"
#include "testing/eventually.h"
#include "testing/log_capture.h"
#include "testing/uia_target_process.h"

namespace tavio::app::dictation {
namespace {

using namespace std::chrono_literals;

// The window manager's client of process `pid`, once it is mapped.
std::int64_t window_of(pid_t pid) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 0;
  std::int64_t found = 0;
  const Atom list_atom = XInternAtom(d, "_NET_CLIENT_LIST", False);
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  for (int attempt = 0; attempt < 100 && found == 0; ++attempt) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), list_atom, 0, 4096, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr) {
      const auto* windows = reinterpret_cast<const unsigned long*>(data);
      for (unsigned long i = 0; i < count && found == 0; ++i) {
        unsigned char* pid_data = nullptr;
        unsigned long pid_count = 0;
        if (XGetWindowProperty(d, windows[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                               &pid_count, &after, &pid_data) == Success &&
            pid_data != nullptr) {
          if (pid_count == 1 &&
              *reinterpret_cast<unsigned long*>(pid_data) == static_cast<unsigned long>(pid)) {
            found = static_cast<std::int64_t>(windows[i]);
          }
          XFree(pid_data);
        }
      }
      XFree(data);
    }
    if (found == 0) std::this_thread::sleep_for(50ms);
  }
  XCloseDisplay(d);
  return found;
}

// What the entry of `target` holds now: its latest report.
std::string last_entry(const testing::UiaTargetProcess& target) {
  std::string last;
  for (const auto& line : target.lines()) {
    if (line.starts_with("entry ")) last = line;
  }
  return last;
}

class X11TextInsertion : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    port_ = open_x11_desktop_port(worker_);
    ASSERT_TRUE(port_);
    user_ = platform::clipboard::open_x11_clipboard();
    ASSERT_TRUE(user_);
    ASSERT_TRUE(user_->write_text("user text"));
  }

  // The window of `target` as the capture at dictation start records it.
  CapturedTarget capture(testing::UiaTargetProcess& target) {
    EXPECT_TRUE(target.wait_ready());
    const std::int64_t window = window_of(target.pid());
    EXPECT_NE(window, 0);
    return CapturedTarget{static_cast<std::uint32_t>(target.pid()), window, "tavio_uia_target"};
  }

  std::optional<std::string> user_clipboard_soon(const std::string& expected) {
    std::optional<std::string> now;
    for (int i = 0; i < 100 && now != expected; ++i) {
      auto read = user_->read();
      now = read ? read->text : std::nullopt;
      if (now != expected) std::this_thread::sleep_for(20ms);
    }
    return now;
  }

  // Keeps the accessibility worker's one thread busy for `busy`, as a slow job under load does;
  // returns at once.
  void hold_worker(std::chrono::milliseconds busy) {
    (void)worker_->run([busy] { std::this_thread::sleep_for(busy); }, 0ms);
  }

  std::shared_ptr<platform::atspi::AtspiWorker> worker_ =
      std::make_shared<platform::atspi::AtspiWorker>();
  std::shared_ptr<DesktopPort> port_;
  std::unique_ptr<platform::clipboard::Clipboard> user_;
};

TEST_F(X11TextInsertion, TheEditableEntryHasItsSelectionReplacedAndTheClipboardIsLeftAlone) {
  testing::UiaTargetProcess::Options options;
  options.accessible = true;
  options.entry_text = "BP high today";
  options.selected = std::pair{3, 7};
  testing::UiaTargetProcess target(options);
  const CapturedTarget captured = capture(target);
  PortDesktop desktop(port_, 1);
  auto method = desktop.insert_text(captured, "120/80");
  ASSERT_TRUE(method) << method.error();
  EXPECT_EQ(*method, InsertionMethod::replace_selection);
  EXPECT_TRUE(target.wait_line("entry BP 120/80 today"));
  // Our own clipboard owner was never replaced.
  EXPECT_EQ(user_clipboard_soon("user text"), "user text");
}

TEST_F(X11TextInsertion, AFocusedButtonGetsACopyOnly) {
  testing::UiaTargetProcess::Options options;
  options.accessible = true;
  options.focus_button = true;
  testing::UiaTargetProcess target(options);
  const CapturedTarget captured = capture(target);
  PortDesktop desktop(port_, 1);
  auto method = desktop.insert_text(captured, "for later");
  ASSERT_TRUE(method) << method.error();
  EXPECT_EQ(*method, InsertionMethod::clipboard_copy);
  EXPECT_EQ(user_clipboard_soon("for later"), "for later");
}

TEST_F(X11TextInsertion, AWindowOffTheAccessibilityBusGetsAPasteAndTheUserTextBack) {
  testing::UiaTargetProcess::Options options;
  options.entry_text = "Note: ";
  testing::UiaTargetProcess target(options);  // NO_AT_BRIDGE: not on the accessibility bus
  const CapturedTarget captured = capture(target);
  PortDesktop desktop(port_, 1);
  testing::LogCapture logs;
  auto method = desktop.insert_text(captured, "Hämoglobin 14 g/dl");
  ASSERT_TRUE(method) << method.error();
  EXPECT_EQ(*method, InsertionMethod::clipboard_paste);
  EXPECT_TRUE(target.wait_line("entry Note: Hämoglobin 14 g/dl"));
  EXPECT_EQ(user_clipboard_soon("user text"), "user text");
  // The user's text came back once the window had fetched the transcript, not at the 2 s limit.
  EXPECT_TRUE(logs.contains("Post-paste wait complete ("));
  EXPECT_FALSE(logs.contains("Post-paste wait complete (2000ms)"));
}

// The accessibility worker is busy past the time the program waits for the focused field, as
// under heavy load: nothing could read the insertion back, so nothing is pasted. An entry that
// drops the dictated text would otherwise lose the selected word to the paste, answered as done.
TEST_F(X11TextInsertion, AFieldThatCannotBeAskedInTimeGetsACopyOnlyAndKeepsItsSelection) {
  testing::UiaTargetProcess::Options options;
  options.accessible = true;
  options.entry_text = "BP high today";
  options.selected = std::pair{3, 7};
  options.entry_alters = std::pair{std::string("120/80"), std::string()};
  testing::UiaTargetProcess target(options);
  const CapturedTarget captured = capture(target);
  hold_worker(12s);
  PortDesktop desktop(port_, 1);
  testing::LogCapture logs;
  auto method = desktop.insert_text(captured, "120/80");
  ASSERT_TRUE(method) << method.error();
  EXPECT_EQ(*method, InsertionMethod::clipboard_copy);
  EXPECT_TRUE(logs.contains("did not answer the accessibility bus in time — copy only, no keys"));
  EXPECT_EQ(user_clipboard_soon("120/80"), "120/80");
  EXPECT_FALSE(target.wait_line("entry BP  today", 1s)) << "the selected word was pasted over";
}

// The accessibility worker is busy through the whole replacement of an editable text's
// selection: nothing was inserted, and the answer does not say it was.
TEST_F(X11TextInsertion, AReplacementNotAnsweredInTimeIsNotTakenForDone) {
  testing::UiaTargetProcess::Options options;
  options.accessible = true;
  options.entry_text = "BP high today";
  options.selected = std::pair{3, 7};
  testing::UiaTargetProcess target(options);
  const CapturedTarget captured = capture(target);
  AccessibleText accessible(worker_);
  ASSERT_EQ(accessible.focused_kind(captured.process_id), FocusedKind::editable_text);
  hold_worker(12s);
  EXPECT_EQ(accessible.replace_selection(captured.process_id, "120/80"),
            ReplaceOutcome::unconfirmed);
  EXPECT_FALSE(target.wait_line("entry BP high120/80 today", 8s));
}

// A field that does not answer a read of its whole text for a while after a paste, as a program
// busy with the paste it took. One that kept all but the last characters (as one with a length
// limit does) cannot be told from one that took the text whole: the paste is not taken for done,
// and the field goes back to what it was. One that answers again in time is read back whole.
TEST_F(X11TextInsertion, APasteThatCannotBeReadBackWholeInTimeIsNotTakenForDone) {
  struct Case {
    const char* name;
    bool cut_off;      // the field keeps "Patient repo" of "Patient report"
    int slow_read_ms;  // its first whole read after the paste answered this late
    ReplaceOutcome outcome;
    const char* field;  // at the end
  };
  for (const Case& c :
       {Case{"cut off, not answered in time", true, 3000, ReplaceOutcome::other,
             "entry BP high today"},
        Case{"whole, answered late", false, 1000, ReplaceOutcome::replaced,
             "entry BP Patient report today"}}) {
    SCOPED_TRACE(c.name);
    testing::UiaTargetProcess::Options options;
    options.accessible = true;
    options.entry_text = "BP high today";
    options.selected = std::pair{3, 7};
    if (c.cut_off) {
      options.entry_alters = std::pair{std::string("Patient report"), std::string("Patient repo")};
    }
    options.slow_whole_read_ms = c.slow_read_ms;
    testing::UiaTargetProcess target(options);
    const CapturedTarget captured = capture(target);
    ASSERT_TRUE(port_->focus_window(captured.window));
    AccessibleText accessible(worker_);
    auto check = accessible.check_paste(captured.process_id, {});
    ASSERT_TRUE(check);
    ASSERT_TRUE(port_->clipboard().write_text("Patient report"));
    ASSERT_TRUE(port_->send_paste_keys());
    ASSERT_TRUE(target.wait_line(c.cut_off ? "entry BP Patient repo today"
                                           : "entry BP Patient report today"));
    testing::LogCapture logs;
    EXPECT_EQ(check->pasted("Patient report"), c.outcome);
    EXPECT_EQ(logs.contains("could not be read back whole in time"), c.cut_off);
    EXPECT_TRUE(testing::eventually([&] { return last_entry(target) == c.field; }))
        << last_entry(target);
  }
}

// An editable text that keeps all but the last characters of a replacement (as one with a length
// limit does): about as long is not the text. The field goes back to what it was, the user's
// selection with it, and the transcript is left on the clipboard.
TEST_F(X11TextInsertion, AnEditableTextThatKeepsACutOffReplacementIsPutBack) {
  testing::UiaTargetProcess::Options options;
  options.accessible = true;
  options.entry_text = "BP high today";
  options.selected = std::pair{3, 7};
  options.entry_alters = std::pair{std::string("Patient report"), std::string("Patient repo")};
  testing::UiaTargetProcess target(options);
  const CapturedTarget captured = capture(target);
  PortDesktop desktop(port_, 1);
  auto method = desktop.insert_text(captured, "Patient report");
  ASSERT_TRUE(method) << method.error();
  EXPECT_EQ(*method, InsertionMethod::clipboard_copy);
  EXPECT_TRUE(testing::eventually([&] { return last_entry(target) == "entry BP high today"; }))
      << last_entry(target);
  EXPECT_EQ(user_clipboard_soon("Patient report"), "Patient report");
}

// A terminal built by hand (a bare X window with a class no list knows) whose process cannot be
// examined: it names one of another machine (a local window that names none is known by its X
// client's process). It is off the accessibility bus, and a Ctrl+V would reach the program it
// runs as a control byte: it gets no key, and the transcript stays on the clipboard.
TEST_F(X11TextInsertion, AWindowWhoseProcessCannotBeExaminedGetsNoKeys) {
  struct Case {
    const char* name;
    const char* machine;  // WM_CLIENT_MACHINE, or none
    bool names_pid;       // _NET_WM_PID (this test's process)
  };
  for (const Case& c : {Case{"a client of another machine", "elsewhere.invalid", true},
                        Case{"a client of another machine naming no process", "elsewhere.invalid",
                             false}}) {
    SCOPED_TRACE(c.name);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 40, 40, 300, 120, 0, 0, 0);
    XClassHint hint{const_cast<char*>("handterm"), const_cast<char*>("Handmade-Term")};
    XSetClassHint(d, w, &hint);
    if (c.machine != nullptr) {
      XTextProperty machine{};
      char* name = const_cast<char*>(c.machine);
      ASSERT_TRUE(XStringListToTextProperty(&name, 1, &machine));
      XSetWMClientMachine(d, w, &machine);
      XFree(machine.value);
    }
    if (c.names_pid) {
      long pid = static_cast<long>(::getpid());
      XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&pid), 1);
    }
    XSelectInput(d, w, KeyPressMask);
    XMapRaised(d, w);
    XSync(d, False);
    bool active = false;
    for (int i = 0; i < 200 && !active; ++i) {
      auto now = port_->active_window();
      active = now && now->id == static_cast<std::int64_t>(w);
      if (!active) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(active);

    PortDesktop desktop(port_, 1);
    testing::LogCapture logs;
    auto method = desktop.insert_text(std::nullopt, "ls -l");
    ASSERT_TRUE(method) << method.error();
    EXPECT_EQ(*method, InsertionMethod::clipboard_copy);
    EXPECT_TRUE(logs.contains("Window names no process — may be a terminal"));
    EXPECT_EQ(user_clipboard_soon("ls -l"), "ls -l");
    std::this_thread::sleep_for(200ms);
    XSync(d, False);
    XEvent event;
    EXPECT_FALSE(XCheckTypedWindowEvent(d, w, KeyPress, &event)) << "a key reached the window";
    XDestroyWindow(d, w);
    XCloseDisplay(d);
    ASSERT_TRUE(user_->write_text("user text"));
  }
}

// The user closes the program dictated into and starts it again before the dictation ends: X
// may give the new window the closed one's id. The new program is not the one captured, so
// nothing is typed into it and the transcript goes to the clipboard.
TEST_F(X11TextInsertion, AProgramRestartedMidDictationGetsNothingAndTheTextIsCopied) {
  testing::UiaTargetProcess::Options options;
  options.entry_text = "Note: ";
  std::optional<testing::UiaTargetProcess> first(std::in_place, options);
  const CapturedTarget captured = capture(*first);
  first.reset();
  testing::UiaTargetProcess second(options);
  ASSERT_TRUE(second.wait_ready());
  const std::int64_t reopened = window_of(second.pid());
  ASSERT_NE(reopened, 0);
  EXPECT_EQ(reopened, captured.window) << "the display gave the new window an id of its own: the "
                                          "case this test is for did not arise";

  PortDesktop desktop(port_, 1);
  testing::LogCapture logs;
  auto method = desktop.insert_text(captured, "Hämoglobin 14 g/dl");
  ASSERT_TRUE(method) << method.error();
  EXPECT_EQ(*method, InsertionMethod::clipboard_copy);
  EXPECT_TRUE(logs.contains("captured target window is stale"));
  EXPECT_EQ(user_clipboard_soon("Hämoglobin 14 g/dl"), "Hämoglobin 14 g/dl");
  EXPECT_FALSE(second.wait_line("entry Note: Hämoglobin 14 g/dl", 1s));
}

}  // namespace
}  // namespace tavio::app::dictation
