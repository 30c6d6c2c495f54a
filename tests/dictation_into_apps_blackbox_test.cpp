// Dictation into applications from Debian on the test display: the real program started by the
// hot key and stopped by the UI's command, an HTTPS transcription double, and the outcome read
// back as a user would see it: the application's text over the accessibility bus, what a
// terminal received, and what is on the clipboard. The large applications (Chromium,
// LibreOffice Writer) are not set up on every machine: their tests skip where they are missing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/pulse/test_server_tools.h"
#include "testing/headless_driver.h"
#include "testing/local_http_server.h"
#include "testing/running_program.h"
#include "testing/temp_dir.h"
#include "testing/uia_target_process.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::HeadlessDriver;
using tavio::testing::RunningProgram;

constexpr const char* kSaid = "Blutdruck 120 zu 80";
constexpr const char* kUserClipboard = "user text";
constexpr const char* kPython = "/usr/bin/python3";

// Reads the focused editable text of an application over the accessibility bus, owns or reads
// the clipboard, or logs each byte a terminal passes to its program.
constexpr const char* kHelper = R"PY(
import os, sys

def focused_text(app_name, selection=False):
    import pyatspi
    def editable(o):
        s = o.getState()
        return s.contains(pyatspi.STATE_FOCUSED) and s.contains(pyatspi.STATE_EDITABLE)
    def walk(o, budget):
        if budget[0] <= 0: return None
        budget[0] -= 1
        if editable(o): return o
        for i in range(min(o.childCount, 400)):
            c = o.getChildAtIndex(i)
            if c is not None:
                found = walk(c, budget)
                if found is not None: return found
        return None
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app_name not in (app.name or ""): continue
        for window in app:
            if window is None or not window.getState().contains(pyatspi.STATE_ACTIVE): continue
            found = walk(window, [20000])
            if found is not None:
                t = found.queryText()
                if selection:
                    if t.getNSelections() == 0: return "-"
                    return "%d-%d" % t.getSelection(0)
                return t.getText(0, t.characterCount)
    return None

what = sys.argv[1]
if what in ("text", "selection"):
    text = focused_text(sys.argv[2], what == "selection")
    print("none" if text is None else what + "[" + text + "]", flush=True)
elif what == "clipboard-form":
    import gi
    gi.require_version("Gtk", "3.0")
    from gi.repository import Gtk, Gdk
    got = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_contents(Gdk.Atom.intern(sys.argv[2], False))
    print("none" if got is None else "form[" + got.get_data().decode() + "]", flush=True)
elif what in ("own-clipboard", "clipboard"):
    import gi
    gi.require_version("Gtk", "3.0")
    from gi.repository import Gtk, Gdk
    board = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    if what == "clipboard":
        text = board.wait_for_text()
        print("none" if text is None else "clipboard[" + text + "]", flush=True)
    else:
        board.set_text(sys.argv[2], -1)
        print("owned", flush=True)
        Gtk.main()
elif what == "raw-log":
    import tty
    tty.setraw(0)
    with open(sys.argv[2], "a") as out:
        out.write("ready\n"); out.flush()
        while True:
            data = os.read(0, 1)
            if not data: break
            out.write("%02x\n" % data[0]); out.flush()
)PY";

// Windows of the test's own, where no application shows the case: bare X clients that fetch a
// paste twice (as a spreadsheet's cell does), once, 3 s late (a busy page) or never; a client that fetches every new
// clipboard text (a clipboard manager's history); a CLIPBOARD_MANAGER owner that keeps what it
// is handed; a clipboard owner with an HTML form besides its text; and GTK fields that refuse
// the first insertion, apply it late, take digits only, or 24 characters at most.
constexpr const char* kFixture = R"PY(
import os, sys, time, select

def x_fixture(mode, log_path):
    from Xlib import X, Xatom, XK, display, Xutil
    from Xlib.protocol import event
    d = display.Display()
    screen = d.screen()
    atom = lambda name: d.intern_atom(name)
    CLIPBOARD, UTF8, TARGETS, SAVE = atom("CLIPBOARD"), atom("UTF8_STRING"), atom("TARGETS"), atom("SAVE_TARGETS")
    MANAGER, MULTIPLE, TIMESTAMP = atom("CLIPBOARD_MANAGER"), atom("MULTIPLE"), atom("TIMESTAMP")
    PROP = atom("FIXTURE_SELECTION")
    log = open(log_path, "a")
    def note(line):
        log.write(line + "\n"); log.flush()
    w = screen.root.create_window(0, 0, 320, 160, 0, screen.root_depth, X.InputOutput,
        X.CopyFromParent, background_pixel=screen.white_pixel,
        event_mask=X.KeyPressMask | X.PropertyChangeMask | X.StructureNotifyMask)
    if mode in ("twice", "once", "never", "late"):
        w.set_wm_class("tavio-fixture", "Tavio-Fixture")
        w.set_wm_name("fixture " + mode)
        w.set_wm_hints(flags=Xutil.InputHint, input=1)
        w.change_property(atom("_NET_WM_PID"), Xatom.CARDINAL, 32, [os.getpid()])
        w.map()
    d.flush()
    pending = []
    def fetch(target, selection=CLIPBOARD):
        w.convert_selection(selection, target, PROP, X.CurrentTime)
        d.flush()
        until = time.time() + 2
        while time.time() < until:
            if not d.pending_events():
                select.select([d.fileno()], [], [], 0.02); continue
            ev = d.next_event()
            if ev.type == X.SelectionNotify and ev.selection == selection:
                if ev.property == X.NONE: return None
                got = w.get_full_property(PROP, X.AnyPropertyType)
                w.delete_property(PROP); d.flush()
                return got
            pending.append(ev)
        return None
    def text_of(got):
        return None if got is None else bytes(got.value).decode("utf-8", "replace")
    kept = {}  # target -> (type, format, value): what a manager keeps, or an owner offers
    def reply(ev, prop):
        ev.requestor.send_event(event.SelectionNotify(time=ev.time, requestor=ev.requestor,
            selection=ev.selection, target=ev.target, property=prop), event_mask=0, propagate=False)
        d.flush()
    def serve(ev):
        prop = ev.property or ev.target
        if ev.target == TARGETS:
            ev.requestor.change_property(prop, Xatom.ATOM, 32, [TARGETS] + list(kept))
        elif ev.target in kept:
            t, f, v = kept[ev.target]
            ev.requestor.change_property(prop, t, f, v)
        else:
            prop = X.NONE
        reply(ev, prop)
    if mode == "own-forms":
        kept[atom("text/html")] = (atom("text/html"), 8, sys.argv[3].encode())
        kept[UTF8] = (UTF8, 8, sys.argv[4].encode())
        w.set_selection_owner(CLIPBOARD, X.CurrentTime); d.flush()
    if mode == "manager":
        w.set_selection_owner(MANAGER, X.CurrentTime); d.flush()
    print("ready", flush=True)
    due = []
    owner = None
    while True:
        if not pending and not d.pending_events():
            select.select([d.fileno()], [], [], 0.01)
        now = time.time()
        for at in [t for t in due if t <= now]:
            due.remove(at)
            note("fetched[" + str(text_of(fetch(UTF8))) + "]")
        if mode == "bystander":
            current = d.get_selection_owner(CLIPBOARD)
            if current != owner:
                owner = current
                if owner != X.NONE: note("fetched[" + str(text_of(fetch(UTF8))) + "]")
        while pending or d.pending_events():
            ev = pending.pop(0) if pending else d.next_event()
            if ev.type == X.KeyPress:
                sym = d.keycode_to_keysym(ev.detail, 0)
                if sym == XK.XK_v and ev.state & X.ControlMask:
                    note("ctrl+v")
                    if mode == "twice": due += [time.time() + 0.12, time.time() + 0.22]
                    if mode == "once": due += [time.time()]
                    if mode == "late": due += [time.time() + 3.0]
            elif ev.type == X.SelectionRequest and ev.selection == MANAGER:
                if ev.target != SAVE:
                    if ev.target == TARGETS:
                        ev.requestor.change_property(ev.property, Xatom.ATOM, 32, [TARGETS, SAVE])
                        reply(ev, ev.property)
                    else:
                        reply(ev, X.NONE)
                    continue
                listed = ev.requestor.get_full_property(ev.property, Xatom.ATOM) if ev.property else None
                targets = list(listed.value) if listed else list(fetch(TARGETS).value)
                kept.clear()
                for t in targets:
                    if t in (TARGETS, MULTIPLE, TIMESTAMP, SAVE): continue
                    got = fetch(t)
                    if got is not None: kept[t] = (got.property_type, got.format, got.value)
                reply(ev, ev.property)
                w.set_selection_owner(CLIPBOARD, X.CurrentTime); d.flush()
                note("saved[" + ",".join(sorted(d.get_atom_name(t) for t in kept)) + "]")
            elif ev.type == X.SelectionRequest and ev.selection == CLIPBOARD:
                serve(ev)
            elif ev.type == X.SelectionClear and ev.atom == CLIPBOARD and mode == "manager":
                kept.clear()


def gtk_fixture(mode):
    from gi.repository import GLib
    # Before GTK starts: its window class and its name on the accessibility bus come from it.
    GLib.set_prgname("tavio-gtk-fixture")
    import gi
    gi.require_version("Gtk", "3.0")
    from gi.repository import Gtk
    win = Gtk.Window(title="gtk fixture " + mode)
    if mode == "spin":
        field = Gtk.SpinButton.new_with_range(0, 100, 1)
        field.set_numeric(True)
        field.set_value(5)
    else:
        field = Gtk.Entry()
        limited = mode.startswith("limit")
        if limited: field.set_max_length(24)
        field.set_text("alpha beta gamma" if mode == "refuse-first" or limited else "Befund: ")
    seen = {"first": True}
    def on_insert(editable, new_text, length, position):
        if not seen["first"]: return
        seen["first"] = False
        editable.stop_emission_by_name("insert-text")
        if mode == "late":
            # Applied a while after it was asked for, as some toolkits do.
            GLib.timeout_add(600, lambda: editable.insert_text(new_text, len(editable.get_text())) and False)
    if mode in ("refuse-first", "late"):
        field.connect("insert-text", on_insert)
    win.add(field)
    win.connect("destroy", Gtk.main_quit)
    win.show_all()
    field.grab_focus()
    def select():
        if mode in ("refuse-first", "limit-selected"): field.select_region(6, 10)
        else: field.set_position(-1)
        print("ready", flush=True)
        return False
    GLib.timeout_add(300, select)
    Gtk.main()

if sys.argv[1] == "gtk": gtk_fixture(sys.argv[2])
else: x_fixture(sys.argv[1], sys.argv[2])
)PY";

// A Tk entry holding "Befund: " with the caret at its end; every change of its text is written
// to the file named first. Tk's windows do not name their process (_NET_WM_PID).
constexpr const char* kTkEntry = R"TCL(
set log [lindex $argv 0]
set value "Befund: "
proc note {args} {
    global value log
    set out [open $log w]
    fconfigure $out -encoding utf-8
    puts -nonewline $out $value
    close $out
}
trace add variable value write note
note
wm title . "tk entry"
entry .e -textvariable value -width 50
pack .e
focus -force .e
.e icursor end
after 300 {puts ready; flush stdout}
)TCL";

std::string output_of(const std::string& command) {
  std::string out;
  if (std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool installed(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

json dictation_config(const std::string& base_url) {
  return {{"transcriptionBaseUrl", base_url},
          {"authToken", "tok-apps"},
          {"languages", {"de"}},
          {"country", nullptr},
          {"userContext", nullptr}};
}

class DictationIntoApps : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    if (!tavio::platform::audio::pulse::test_tools::private_server_available()) {
      GTEST_SKIP() << "no private PulseAudio daemon to record from";
    }
    if (!installed("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    if (output_of(std::string(kPython) + " -c 'import pyatspi; print(1)'") != "1") {
      GTEST_SKIP() << "python3-pyatspi is not installed";
    }
    devices_.emplace("Apps");
    ASSERT_TRUE(devices_->loaded());
    tone_ = dir_.path() / "tone.wav";
    tavio::platform::audio::pulse::test_tools::write_tone(tone_, 440, 30.0);
    helper_ = dir_.write_file("helper.py", kHelper);
    fixture_ = dir_.write_file("fixture.py", kFixture);
    app_home_ = dir_.path() / "home";
    std::filesystem::create_directories(app_home_);
    server_.on("POST", "/transcribe-chunk-dictation",
               tavio::testing::ScriptedResponse::json(json{{"text", kSaid}}.dump()));
  }

  std::string helper(const std::string& arguments) {
    return output_of(std::string(kPython) + " " + helper_.string() + " " + arguments);
  }

  // The applications get a home of their own: no session of an earlier run is restored.
  std::vector<std::pair<std::string, std::string>> app_env() const {
    return {{"HOME", app_home_.string()},
            {"XDG_CONFIG_HOME", (app_home_ / ".config").string()},
            {"XDG_DATA_HOME", (app_home_ / ".local/share").string()},
            {"XDG_STATE_HOME", (app_home_ / ".local/state").string()},
            {"XDG_CACHE_HOME", (app_home_ / ".cache").string()},
            {"GSETTINGS_BACKEND", "memory"}};
  }

  std::unique_ptr<RunningProgram> start(const std::string& program, std::vector<std::string> args,
                                        std::vector<std::pair<std::string, std::string>> env = {}) {
    auto all = app_env();
    std::erase_if(all, [&](const auto& kept) {
      return std::any_of(env.begin(), env.end(),
                         [&](const auto& given) { return given.first == kept.first; });
    });
    all.insert(all.end(), env.begin(), env.end());
    const std::string path =
        program.starts_with('/') ? program : output_of("command -v " + program);
    // The test run keeps GTK 3's accessibility bridge off (NO_AT_BRIDGE): these applications
    // are on the bus, as on a user's desktop.
    args.insert(args.begin(), {"-u", "NO_AT_BRIDGE", path});
    return std::make_unique<RunningProgram>("/usr/bin/env", std::move(args), all);
  }

  // Epiphany showing `page` in a private instance, once its window is in front.
  std::unique_ptr<RunningProgram> start_epiphany(const std::filesystem::path& page) {
    // Its ad blocker would fetch filter lists from the network: switched off in its settings.
    const auto settings = app_home_ / ".config" / "glib-2.0" / "settings";
    std::filesystem::create_directories(settings);
    std::ofstream(settings / "keyfile") << "[org/gnome/epiphany/web]\nenable-adblock=false\n";
    auto browser = start("epiphany", {"--private-instance", "file://" + page.string()},
                         {{"GSETTINGS_BACKEND", "keyfile"}});
    EXPECT_TRUE(wait_active_class("epiphany", 60s)) << "active: " << active_class();
    return browser;
  }

  // The class part of the active window's WM_CLASS, lower case.
  static std::string active_class() {
    const std::string line = output_of(
        "{ xprop -id \"$(xdotool getactivewindow)\" WM_CLASS; } 2>/dev/null | tr A-Z a-z");
    const auto comma = line.rfind(", \"");
    if (comma == std::string::npos || line.size() < comma + 4) return {};
    return line.substr(comma + 3, line.size() - comma - 4);
  }

  static bool wait_active_class(const std::string& window_class, std::chrono::seconds limit = 60s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (active_class() == window_class) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  // Polls the focused editable text of `app_name` until it reads `wanted`; the last reading.
  std::string wait_text(const std::string& app_name, const std::string& wanted,
                        std::chrono::seconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string seen;
    while (std::chrono::steady_clock::now() < until) {
      seen = helper("text " + quoted(app_name));
      if (seen == "text[" + wanted + "]") break;
      std::this_thread::sleep_for(250ms);
    }
    return seen;
  }

  std::string clipboard() { return helper("clipboard"); }

  // LibreOffice started as `module` ("--writer", "--calc") with a fresh profile of its own.
  std::unique_ptr<RunningProgram> start_office(const char* module) {
    const auto profile = dir_.path() / (std::string("lo-profile") + module);
    std::filesystem::create_directories(profile / "user");
    std::ofstream(profile / "user" / "registrymodifications.xcu")
        << R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
</oor:items>
)";
    // Its splash launcher rather than the shell script: ended, it ends the office program too,
    // and it restarts the program once after a new profile was made.
    const std::filesystem::path office =
        std::filesystem::canonical(output_of("command -v soffice")).parent_path() / "oosplash";
    return start(office.string(), {module, "--norestore", "--nologo",
                                   "-env:UserInstallation=file://" + profile.string()});
  }

  // The clipboard once the application copied something to it with `keys`, waiting until it
  // reads `wanted`; line breaks at the end of the copy are dropped.
  std::string copied_by_app(const std::string& keys, const std::string& wanted) {
    EXPECT_EQ(std::system(("xdotool key " + keys).c_str()), 0);
    std::string seen;
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(250ms);
      seen = clipboard();
      while (seen.size() >= 2 && seen[seen.size() - 2] == '\n') seen.erase(seen.size() - 2, 1);
      if (seen == "clipboard[" + wanted + "]") break;
    }
    return seen;
  }

  void own_clipboard() {
    clipboard_owner_ = std::make_unique<RunningProgram>(
        kPython, std::vector<std::string>{helper_.string(), "own-clipboard", kUserClipboard});
    ASSERT_TRUE(clipboard_owner_->wait_for_output("owned", 30s)) << clipboard_owner_->errors();
  }

  // A fixture program started as `mode` with `arguments`, once it said it is ready.
  std::unique_ptr<RunningProgram> fixture(const std::string& mode,
                                          std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), {fixture_.string(), mode});
    auto program = start(kPython, std::move(arguments));
    EXPECT_TRUE(program->wait_for_output("ready", 30s)) << program->errors();
    return program;
  }

  struct Dictated {
    json stop;          // the stop command's answer
    json result;        // the "dictation:result" event
    json settled;       // the "dictation:insertion" event of a pending paste, where awaited
    std::string board;  // the clipboard while the program still runs
    std::string board_after_exit;
    std::string log;
  };

  // One dictation into whatever window is active: started by the hot key (tapped twice:
  // hands-free), stopped by the UI's command. The user's clipboard holds `kUserClipboard`
  // unless the caller put something there itself; `after_enabled` runs once dictation is on.
  // `await_settled`: the outcome of a pending paste is awaited before the clipboard is read.
  Dictated dictate(bool own_user_clipboard = true,
                   const std::function<void()>& after_enabled = {}, bool await_settled = false) {
    if (own_user_clipboard) own_clipboard();
    HeadlessDriver tavio({.env = {{"TAVIO_API_CA_FILE", server_.ca_file().string()},
                                  {"TAVIO_LOG", "info,app::dictation=debug"}},
                          .unset_env = {"TAVIO_PLATFORM", "TAVIO_SIM_AUDIO"}});
    Dictated out;
    EXPECT_EQ(tavio.call("dictation_set_config", dictation_config(server_.base_url()))
                  .value("ok", json(1)),
              nullptr);
    EXPECT_EQ(
        tavio.call("dictation_set_input_device", {{"deviceName", devices_->mic_description()}})
            .value("ok", json(1)),
        nullptr);
    EXPECT_EQ(tavio.call("dictation_set_enabled", {{"enabled", true}}).value("ok", json(1)),
              nullptr);
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until &&
           (tavio.stderr_text().find("[Dictation] Audio prime complete") == std::string::npos ||
            tavio.stderr_text().find("Hook thread: entering message pump loop") ==
                std::string::npos)) {
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(tavio.call("widget_content_ready").value("ok", json(1)), nullptr);
    if (after_enabled) after_enabled();
    EXPECT_EQ(std::system("xdotool keydown Control_R sleep 0.05 keyup Control_R sleep 0.05 "
                          "keydown Control_R sleep 0.05 keyup Control_R"),
              0);
    const auto started = tavio.wait_event("dictation:start", 30s);
    EXPECT_EQ(started.value("recordingStarted", false), true) << started;
    // A sink that nothing plays to gives the microphone no audio at all: it hears a tone.
    std::optional<tavio::platform::audio::pulse::test_tools::Player> voice;
    voice.emplace(tone_, devices_->feed_sink());
    std::this_thread::sleep_for(2s);
    out.stop = tavio.call("dictation_stop", json::object(), 60s);
    voice.reset();
    out.result = tavio.wait_event("dictation:result", 30s);
    if (await_settled) out.settled = tavio.wait_event("dictation:insertion", 30s);
    out.board = clipboard();
    auto exit = tavio.finish();
    EXPECT_EQ(exit.exit_code, 0);
    out.log = std::move(exit.stderr_text);
    out.board_after_exit = clipboard();
    return out;
  }

  // `pending`: answered before the target took the paste.
  static void expect_success(const Dictated& d, bool pending = false) {
    json wanted = {{"type", "success"},
                   {"text", kSaid},
                   {"durationMs", d.stop.value("ok", json()).value("durationMs", 0)}};
    if (pending) wanted["insertionPending"] = true;
    EXPECT_EQ(d.stop.value("ok", json()), wanted) << d.stop;
    // The result event keeps its shape whichever method inserted the text.
    EXPECT_EQ(d.result.value("result", json()), d.stop.value("ok", json())) << d.result;
    EXPECT_EQ(d.log.find(kSaid), std::string::npos) << "the dictated text is never logged";
  }

  // Answered so, or pending when it answered and settled so later.
  static bool completed_via(const Dictated& d, const std::string& method) {
    if (d.log.find("[Dictation] [text_insertion] Completed via " + method + " in ") !=
        std::string::npos) {
      return true;
    }
    return d.log.find("[Dictation] [text_insertion] Completed via clipboard-paste-pending in ") !=
               std::string::npos &&
           d.log.find("[Dictation] [text_insertion] Settled via " + method + "\n") !=
               std::string::npos;
  }

  // A microphone of its own on the private sound server.
  std::optional<tavio::platform::audio::pulse::test_tools::TestDevices> devices_;
  // The application's text reads `wanted` (the text once, where the selection or caret was),
  // put in without the clipboard: the user's text is still there.
  void expect_put_in_directly(const Dictated& d, const std::string& app_name,
                              const std::string& wanted) {
    expect_success(d);
    EXPECT_EQ(wait_text(app_name, wanted), "text[" + wanted + "]");
    EXPECT_TRUE(completed_via(d, "replace-selection")) << d.log;
    EXPECT_EQ(d.board, std::string("clipboard[") + kUserClipboard + "]");
  }

  tavio::testing::TempDir dir_;
  std::filesystem::path helper_;
  std::filesystem::path fixture_;
  std::filesystem::path tone_;
  std::filesystem::path app_home_;
  tavio::testing::LocalHttpServer server_{tavio::testing::LocalHttpServer::Scheme::https};
  std::unique_ptr<RunningProgram> clipboard_owner_;
};

// GTK 4 and GTK 3 editors: the selection at the end of "Befund: XXX" is replaced directly, the
// text shows once, and the user's clipboard is untouched; so is one at the start of a long note.
TEST_F(DictationIntoApps, EditorsShowTheTextOnceInPlaceOfTheSelection) {
  struct Editor {
    const char* program;
    const char* window_class;
    const char* app_name;  // on the accessibility bus
  };
  for (const Editor& e : {Editor{"gnome-text-editor", "gnome-text-editor", "gnome-text-editor"},
                          Editor{"mousepad", "mousepad", "mousepad"}}) {
    SCOPED_TRACE(e.program);
    if (!installed(e.program)) {
      ADD_FAILURE() << e.program << " is not installed (scripts/packages.txt lists it)";
      continue;
    }
    const auto note = dir_.write_file(std::string(e.program) + ".txt", "Befund: XXX");
    std::vector<std::string> args = {note.string()};
    if (std::string(e.program) == "gnome-text-editor") args.insert(args.begin(), "--standalone");
    auto app = start(e.program, args);
    ASSERT_TRUE(wait_active_class(e.window_class)) << "active: " << active_class();
    ASSERT_EQ(wait_text(e.app_name, "Befund: XXX"), "text[Befund: XXX]");
    ASSERT_EQ(std::system("xdotool key ctrl+End shift+Left shift+Left shift+Left"), 0);

    expect_put_in_directly(dictate(), e.app_name, std::string("Befund: ") + kSaid);
    app->terminate();
  }

  // A selection near the start of a long note: the text read back is a stretch around the
  // selection, and the rest of the note, which does not repeat itself, still shows the new text
  // as the only change. (In this test, not one of its own: the tests of this suite run side by
  // side, and each finds its editor on the one accessibility bus by its name.)
  if (!installed("mousepad")) return;
  std::string rest;
  for (char c : {'a', 'b'}) {
    for (int line = 0; line < 60; ++line) rest += "\n" + std::string(70, c);
  }
  const auto note = dir_.write_file("long.txt", "Befund: XXX" + rest);
  auto app = start("mousepad", {note.string()});
  ASSERT_TRUE(wait_active_class("mousepad")) << "active: " << active_class();
  ASSERT_EQ(wait_text("mousepad", "Befund: XXX" + rest), "text[Befund: XXX" + rest + "]");
  // The caret after "XXX" (eleven characters in), then "XXX" selected.
  std::string keys = "xdotool key ctrl+Home";
  for (int i = 0; i < 11; ++i) keys += " Right";
  keys += " shift+Left shift+Left shift+Left";
  ASSERT_EQ(std::system(keys.c_str()), 0);
  expect_put_in_directly(dictate(), "mousepad", std::string("Befund: ") + kSaid + rest);
  app->terminate();
}

// With `libreoffice-gtk3` Writer is on the accessibility bus: its paragraph sits under a document
// that manages its descendants, is asked for its focused child, and the text goes in directly.
// With `libreoffice-writer` alone (its X11 plugin) it is off the bus and takes the paste, which
// its own copy of the document shows.
TEST_F(DictationIntoApps, WriterShowsTheTextOnceInTheParagraphAtTheCaret) {
  // soffice alone may come with another LibreOffice program: Writer itself brings lowriter.
  if (!installed("lowriter")) GTEST_SKIP() << "LibreOffice Writer (lowriter) is not installed";
  const bool on_bus = std::system("dpkg -s libreoffice-gtk3 >/dev/null 2>&1") == 0;
  SCOPED_TRACE(on_bus ? "libreoffice-gtk3: on the bus" : "X11 plugin: off the bus");
  auto writer = start_office("--writer");
  ASSERT_TRUE(wait_active_class("libreoffice-writer", 120s)) << "active: " << active_class();
  if (on_bus) {
    ASSERT_EQ(wait_text("soffice", "", 60s), "text[]");
  } else {
    std::this_thread::sleep_for(3s);
  }
  ASSERT_EQ(std::system("xdotool type --delay 30 'Befund: '"), 0);
  if (on_bus) {
    ASSERT_EQ(wait_text("soffice", "Befund: "), "text[Befund: ]");
    expect_put_in_directly(dictate(), "soffice", std::string("Befund: ") + kSaid);
  } else {
    std::this_thread::sleep_for(1s);
    const Dictated d = dictate();
    expect_success(d);
    EXPECT_TRUE(completed_via(d, "clipboard-paste")) << d.log;
    EXPECT_EQ(d.board, std::string("clipboard[") + kUserClipboard + "]") << d.log;
    EXPECT_EQ(copied_by_app("ctrl+a ctrl+c", std::string("Befund: ") + kSaid),
              std::string("clipboard[Befund: ") + kSaid + "]");
  }
  writer->terminate();
}

// Calc with its X11 plugin (`libreoffice-calc` alone) fetches one paste twice, 100 ms apart, and
// keeps the second: the user's clipboard goes back only after both. The cell's own copy shows.
TEST_F(DictationIntoApps, CalcsCellGetsTheTranscriptThoughItFetchesThePasteTwice) {
  if (!installed("localc")) GTEST_SKIP() << "LibreOffice Calc (localc) is not installed";
  auto calc = start_office("--calc");
  ASSERT_TRUE(wait_active_class("libreoffice-calc", 120s)) << "active: " << active_class();
  std::this_thread::sleep_for(3s);

  const Dictated d = dictate();
  expect_success(d);
  EXPECT_TRUE(completed_via(d, "clipboard-paste")) << d.log;
  EXPECT_EQ(d.board, std::string("clipboard[") + kUserClipboard + "]") << d.log;
  EXPECT_EQ(copied_by_app("ctrl+c", kSaid), std::string("clipboard[") + kSaid + "]");
  calc->terminate();
}

// A terminal gets no keys (Ctrl+V would reach its program as a control byte, and a line break
// would run a command), whether its class is known or only what it runs shows it: the
// transcript is left on the clipboard for the user.
TEST_F(DictationIntoApps, TerminalsGetNoKeysAndTheTextStaysOnTheClipboard) {
  if (!installed("xterm")) GTEST_SKIP() << "xterm is not installed (scripts/packages.txt)";
  struct Row {
    const char* program;
    const char* window_class;  // given to xterm; mlterm's own
    bool keys_sent;            // the paste keys reach the window
    const char* log_line;
  };
  // mlterm, and an xterm under a class of its own, are in no list of terminals and not on the
  // accessibility bus: what they run tells.
  for (const Row& row :
       {Row{"xterm", "XTerm", false, "Terminal window — copy only"},
        Row{"xterm", "Scribble", false, "Window runs a pseudo-terminal — copy only, no keys"},
        Row{"mlterm", "mlterm", false, "Window runs a pseudo-terminal — copy only, no keys"}}) {
    SCOPED_TRACE(row.window_class);
    if (!installed(row.program)) {
      ADD_FAILURE() << row.program << " is not installed (scripts/packages.txt lists it)";
      continue;
    }
    const auto bytes = dir_.path() / (std::string(row.window_class) + ".bytes");
    std::vector<std::string> args = {"-e", kPython, helper_.string(), "raw-log", bytes.string()};
    if (std::string(row.program) == "xterm")
      args.insert(args.begin(), {"-class", row.window_class});
    auto term = start(row.program, args);
    std::string lowered = row.window_class;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_TRUE(wait_active_class(lowered)) << "active: " << active_class();
    for (int i = 0; i < 100 && file_text(bytes).find("ready") == std::string::npos; ++i) {
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(file_text(bytes).find("ready"), std::string::npos);

    const Dictated d = dictate();
    expect_success(d);
    EXPECT_EQ(d.board, std::string("clipboard[") + kSaid + "]") << d.log;
    EXPECT_TRUE(completed_via(d, "clipboard-copy")) << d.log;
    EXPECT_NE(d.log.find(row.log_line), std::string::npos) << d.log;
    // 0x16 is Ctrl+V as the terminal passes it on.
    EXPECT_EQ(file_text(bytes).find("16\n") != std::string::npos, row.keys_sent)
        << file_text(bytes);
    term->terminate();
  }
}

// Chromium with its page on the accessibility bus: a focused text field takes the paste (the
// user's clipboard put back); a page with nothing editable focused takes no paste, and the text
// is left on the clipboard.
TEST_F(DictationIntoApps, ChromiumPastesIntoAFocusedFieldAndCopiesWithoutOne) {
  if (!installed("chromium")) GTEST_SKIP() << "Chromium is not installed";
  const auto page = dir_.write_file(
      "page.html",
      "<html><body><h1>Chart</h1><button>Ok</button><input value=\"Befund: \"></body></html>");
  auto browser = start("chromium", {"--no-sandbox", "--force-renderer-accessibility",
                                    "--user-data-dir=" + (dir_.path() / "chromium").string(),
                                    "--no-first-run", "--no-default-browser-check", "--disable-gpu",
                                    "--password-store=basic", "file://" + page.string()});
  ASSERT_TRUE(wait_active_class("chromium", 120s)) << "active: " << active_class();
  std::this_thread::sleep_for(3s);  // the page loads and reaches the accessibility bus

  const Dictated nowhere = dictate();
  expect_success(nowhere);
  EXPECT_EQ(nowhere.board, std::string("clipboard[") + kSaid + "]") << nowhere.log;
  EXPECT_TRUE(completed_via(nowhere, "clipboard-copy")) << nowhere.log;
  EXPECT_EQ(helper("text Chromium"), "none") << "nothing editable has the focus";

  ASSERT_EQ(std::system("xdotool key Tab Tab End"), 0);  // the button, then the field
  ASSERT_EQ(wait_text("Chromium", "Befund: "), "text[Befund: ]");
  const Dictated field = dictate();
  expect_success(field);
  EXPECT_EQ(wait_text("Chromium", std::string("Befund: ") + kSaid),
            std::string("text[Befund: ") + kSaid + "]");
  EXPECT_TRUE(completed_via(field, "clipboard-paste")) << field.log;
  EXPECT_EQ(field.board, std::string("clipboard[") + kUserClipboard + "]");
  browser->terminate();
}

// A paste counts once the target's own client fetched it and has stopped fetching: a window that
// fetches twice, 100 ms apart, gets the transcript both times before the user's text goes back;
// a window that fetches nothing keeps the transcript on the clipboard though another program
// (a clipboard manager's history: our own, and parcellite) fetched it.
TEST_F(DictationIntoApps, OnlyTheTargetsOwnFetchesCountAndTheLastOneGetsTheTranscript) {
  enum class Bystander { none, fixture, parcellite };
  struct Row {
    const char* mode;
    Bystander bystander;
    const char* method;
    std::string board;  // the clipboard once the dictation ended
  };
  for (const Row& row : {Row{"twice", Bystander::none, "clipboard-paste", kUserClipboard},
                         Row{"never", Bystander::fixture, "clipboard-copy", kSaid},
                         Row{"never", Bystander::parcellite, "clipboard-copy", kSaid}}) {
    SCOPED_TRACE(std::string(row.mode) +
                 (row.bystander == Bystander::parcellite ? " parcellite" : ""));
    if (row.bystander == Bystander::parcellite && !installed("parcellite")) {
      ADD_FAILURE() << "parcellite is not installed (scripts/packages.txt lists it)";
      continue;
    }
    const auto fetched = dir_.path() / (std::string(row.mode) + ".fetched");
    const auto other = dir_.path() / (std::string(row.mode) + ".bystander");
    std::filesystem::remove(fetched);
    std::unique_ptr<RunningProgram> bystander;
    if (row.bystander == Bystander::fixture) bystander = fixture("bystander", {other.string()});
    if (row.bystander == Bystander::parcellite) {
      bystander = start("parcellite", {"-n"});
      std::this_thread::sleep_for(2s);
    }
    auto window = fixture(row.mode, {fetched.string()});
    ASSERT_TRUE(wait_active_class("tavio-fixture")) << "active: " << active_class();

    const Dictated d = dictate();
    // A target that has not fetched the paste is answered as pending, and stays copy only.
    expect_success(d, std::string(row.mode) == "never");
    EXPECT_TRUE(completed_via(d, row.method)) << d.log;
    EXPECT_EQ(d.board, "clipboard[" + row.board + "]") << d.log;
    const std::string seen = file_text(fetched);
    EXPECT_NE(seen.find("ctrl+v"), std::string::npos) << seen;
    if (std::string(row.mode) == "twice") {
      EXPECT_EQ(seen, std::string("ctrl+v\nfetched[") + kSaid + "]\nfetched[" + kSaid + "]\n");
    }
    if (row.bystander == Bystander::fixture) {
      EXPECT_NE(file_text(other).find(std::string("fetched[") + kSaid + "]"), std::string::npos)
          << file_text(other);
    }
    if (row.bystander == Bystander::parcellite) {
      // Its history file holds what it fetched.
      const std::string history = file_text(app_home_ / ".local/share/parcellite/history");
      EXPECT_NE(history.find(kSaid), std::string::npos) << history;
    }
    window->terminate();
    if (bystander) bystander->terminate();
  }
}

// A target that fetches the paste 3 s after the keys (a busy page, a stalled office program):
// the answer goes first and says the insertion is pending; the transcript stays on the clipboard
// until the fetch, then the outcome follows as a paste, and the user's clipboard comes back with
// every form (kept past the program's exit by a clipboard manager, where the test reads it).
TEST_F(DictationIntoApps, ATargetThatFetchesThePasteLateGetsItAndTheUsersClipboardComesBack) {
  const auto saved = dir_.path() / "manager.log";
  auto manager = fixture("manager", {saved.string()});
  const std::string html = "<b>Befund</b> unauffällig";
  auto owner = fixture("own-forms", {(dir_.path() / "owner.log").string(), html, "Befund"});
  const auto fetched = dir_.path() / "late.fetched";
  auto window = fixture("late", {fetched.string()});
  ASSERT_TRUE(wait_active_class("tavio-fixture")) << "active: " << active_class();

  const Dictated d = dictate(false, {}, true);
  const json ok = d.stop.value("ok", json());
  EXPECT_EQ(ok, json({{"type", "success"},
                      {"text", kSaid},
                      {"durationMs", ok.value("durationMs", 0)},
                      {"insertionPending", true}}))
      << d.stop;
  EXPECT_EQ(d.result.value("result", json()), ok) << d.result;
  EXPECT_EQ(file_text(fetched), std::string("ctrl+v\nfetched[") + kSaid + "]\n");
  EXPECT_EQ(d.board, "clipboard[Befund]") << d.log;
  EXPECT_EQ(d.board_after_exit, "clipboard[Befund]") << file_text(saved);
  EXPECT_EQ(helper("clipboard-form text/html"), "form[" + html + "]") << file_text(saved);
  EXPECT_TRUE(completed_via(d, "clipboard-paste")) << d.log;
  ASSERT_TRUE(d.settled.is_object()) << "no \"dictation:insertion\" event";
  EXPECT_EQ(d.settled.value("method", ""), "clipboard-paste") << d.settled << d.log;
  EXPECT_EQ(d.settled.value("dictationId", ""), d.result.value("dictationId", "x"));
  EXPECT_EQ(d.log.find(kSaid), std::string::npos) << "the dictated text is never logged";
  window->terminate();
  owner->terminate();
  manager->terminate();
}

// GTK fields on the accessibility bus, each read back after the insertion: one that refuses the
// first insertion keeps the user's selection until the paste replaces it; one that applies the
// edit 600 ms late gets the text once; a numeric field that refuses the edit and the paste
// leaves the transcript on the clipboard (answered as pending: a fetched paste may show late); one
// limited to 24 characters, which would keep a cut-off fragment, is left as it was, the user's
// selection too, and the transcript stays on the clipboard.
TEST_F(DictationIntoApps, AFieldShowsTheTextOnceOrTheTranscriptStaysOnTheClipboard) {
  struct Row {
    const char* mode;
    std::string field;  // the field's text afterwards
    const char* method;
    std::string board;
    bool pending = false;
    std::string selection = {};  // the field's selection afterwards, where it matters
  };
  for (const Row& row :
       {Row{"refuse-first", std::string("alpha ") + kSaid + " gamma", "clipboard-paste",
            kUserClipboard},
        Row{"late", std::string("Befund: ") + kSaid, "replace-selection", kUserClipboard},
        Row{"spin", "5", "clipboard-copy", kSaid, true},
        Row{"limit", "alpha beta gamma", "clipboard-copy", kSaid},
        Row{"limit-selected", "alpha beta gamma", "clipboard-copy", kSaid, false, "6-10"}}) {
    SCOPED_TRACE(row.mode);
    auto field = fixture("gtk", {row.mode});
    ASSERT_TRUE(wait_active_class("tavio-gtk-fixture")) << "active: " << active_class();

    const Dictated d = dictate();
    expect_success(d, row.pending);
    EXPECT_TRUE(completed_via(d, row.method)) << d.log;
    EXPECT_EQ(d.board, "clipboard[" + row.board + "]") << d.log;
    // Long enough for a second, late insertion to show as well.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(helper("text tavio-gtk-fixture"), "text[" + row.field + "]") << d.log;
    if (!row.selection.empty()) {
      EXPECT_EQ(helper("selection tavio-gtk-fixture"), "selection[" + row.selection + "]");
    }
    field->terminate();
  }
}

// A Tk entry, whose window names no process: the X server names its client's, which runs no
// terminal, and the entry takes the paste; the user's clipboard is put back.
TEST_F(DictationIntoApps, ATkEntryTakesThePaste) {
  if (!installed("wish")) GTEST_SKIP() << "Tk (wish) is not installed (scripts/test-packages.txt)";
  const auto script = dir_.write_file("entry.tcl", kTkEntry);
  const auto value = dir_.path() / "tk.value";
  // Tk takes its own options after the script, and the script's after "--".
  auto tk = start("wish", {script.string(), "-name", "tavio-tk-fixture", "--", value.string()});
  ASSERT_TRUE(tk->wait_for_output("ready", 30s)) << tk->errors();
  ASSERT_TRUE(wait_active_class("tavio-tk-fixture")) << "active: " << active_class();

  const Dictated d = dictate();
  expect_success(d);
  EXPECT_TRUE(completed_via(d, "clipboard-paste")) << d.log;
  EXPECT_EQ(file_text(value), std::string("Befund: ") + kSaid) << d.log;
  EXPECT_EQ(d.board, std::string("clipboard[") + kUserClipboard + "]") << d.log;
  tk->terminate();
}

// The clipboard outlives the program: at exit a CLIPBOARD_MANAGER owner is handed the transcript
// left there, or the user's clipboard the program put back, with every form it had.
TEST_F(DictationIntoApps, AClipboardManagerKeepsTheClipboardWithEveryFormAtExit) {
  const auto saved = dir_.path() / "manager.log";
  auto manager = fixture("manager", {saved.string()});
  {
    SCOPED_TRACE("copy only");
    auto window = fixture("never", {(dir_.path() / "never.fetched").string()});
    ASSERT_TRUE(wait_active_class("tavio-fixture")) << "active: " << active_class();
    const Dictated d = dictate();
    expect_success(d, true);
    EXPECT_TRUE(completed_via(d, "clipboard-copy")) << d.log;
    EXPECT_EQ(d.board_after_exit, std::string("clipboard[") + kSaid + "]") << file_text(saved);
    window->terminate();
  }
  {
    SCOPED_TRACE("pasted, the user's HTML put back");
    const std::string html = "<b>Befund</b> unauffällig";
    auto owner = fixture("own-forms", {(dir_.path() / "owner.log").string(), html, "Befund"});
    auto window = fixture("once", {(dir_.path() / "once.fetched").string()});
    ASSERT_TRUE(wait_active_class("tavio-fixture")) << "active: " << active_class();
    const Dictated d = dictate(false);
    expect_success(d);
    EXPECT_TRUE(completed_via(d, "clipboard-paste")) << d.log;
    EXPECT_EQ(file_text(dir_.path() / "once.fetched"),
              std::string("ctrl+v\nfetched[") + kSaid + "]\n");
    EXPECT_EQ(d.board_after_exit, "clipboard[Befund]") << file_text(saved);
    EXPECT_EQ(helper("clipboard-form text/html"), "form[" + html + "]") << file_text(saved);
    window->terminate();
    owner->terminate();
  }
  manager->terminate();
}

// AbiWord's document is drawn by AbiWord: a drawing area without the text interface. It takes
// the paste, and as it cannot be read back the transcript stays on the clipboard.
TEST_F(DictationIntoApps, AbiWordTakesThePasteAndTheTranscriptStaysOnTheClipboard) {
  if (!installed("abiword")) GTEST_SKIP() << "AbiWord is not installed (scripts/packages.txt)";
  auto abiword = start("abiword", {"--nosplash"});
  ASSERT_TRUE(wait_active_class("abiword", 60s)) << "active: " << active_class();
  std::this_thread::sleep_for(3s);  // the document reaches the accessibility bus

  const Dictated d = dictate();
  expect_success(d);
  EXPECT_TRUE(completed_via(d, "clipboard-paste")) << d.log;
  EXPECT_EQ(d.board, std::string("clipboard[") + kSaid + "]") << d.log;
  // AbiWord's own copy of its document.
  ASSERT_EQ(std::system("xdotool key ctrl+a ctrl+c"), 0);
  std::string copied;
  for (int i = 0; i < 40 && copied.find(kSaid) == std::string::npos; ++i) {
    std::this_thread::sleep_for(250ms);
    copied = clipboard();
  }
  EXPECT_NE(copied.find(kSaid), std::string::npos) << copied;
  abiword->terminate();
}

// Epiphany's web page sits under containers that do not say they are showing, and Epiphany
// announces one of them after the textarea whenever its window gets the focus back (the textarea
// keeps it). The focused textarea is found all the same, by the focus events followed from when
// dictation was switched on or by a walk that leaves nothing out, and the paste goes in once at
// the caret. Pages whose textarea has the focus from the start, and one the user moves into from
// another field.
TEST_F(DictationIntoApps, EpiphanysFocusedTextareaIsFoundByItsFocusEvents) {
  if (!installed("epiphany")) GTEST_SKIP() << "Epiphany (epiphany-browser) is not installed";
  struct Case {
    const char* name;
    const char* focused_at_load;  // the id of the field the page focuses
    bool tab_into_textarea;       // the user moves from that field into the textarea
  };
  for (const Case& c : {Case{"focused at load", "t", false}, Case{"moved into", "a", true}}) {
    SCOPED_TRACE(c.name);
    const auto page = dir_.write_file(
        "textarea.html",
        std::string("<html><body><h1>Chart</h1><input id=\"a\" value=\"x\"><textarea "
                    "id=\"t\"></textarea><script>document.getElementById('") +
            c.focused_at_load + "').focus();</script></body></html>");
    // Started once dictation is on, as a user opens a page to dictate into: WebKit tells of its
    // focus changes only the listeners there were when it started.
    std::unique_ptr<RunningProgram> browser;
    const Dictated d = dictate(true, [&] {
      browser = start_epiphany(page);
      if (c.tab_into_textarea) {
        EXPECT_EQ(wait_text("epiphany", "x", 60s), "text[x]");
        EXPECT_EQ(std::system("xdotool key Tab"), 0);
      }
      EXPECT_EQ(wait_text("epiphany", "", 60s), "text[]");
      EXPECT_EQ(std::system("xdotool type --delay 30 'Befund: '"), 0);
      EXPECT_EQ(wait_text("epiphany", "Befund: "), "text[Befund: ]");
      // A window comes up over the browser and goes (as the dictation widget's or a
      // notification's does): given the focus back, Epiphany announces a container of
      // the page, not the textarea, which keeps the focus.
      {
        tavio::testing::OwnTestWindow over;
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (active_class() == "epiphany" && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(100ms);
        }
        std::this_thread::sleep_for(500ms);
      }
      EXPECT_TRUE(wait_active_class("epiphany", 10s)) << "active: " << active_class();
      std::this_thread::sleep_for(1s);  // its focus events reach the program
    });
    expect_success(d);
    // A web textarea offers no direct edit: it takes the paste, read back.
    EXPECT_EQ(wait_text("epiphany", std::string("Befund: ") + kSaid),
              std::string("text[Befund: ") + kSaid + "]");
    EXPECT_TRUE(completed_via(d, "clipboard-paste")) << d.log;
    EXPECT_EQ(d.board, std::string("clipboard[") + kUserClipboard + "]");
    if (browser) browser->terminate();
    browser.reset();
    clipboard_owner_.reset();
  }
}

// An HTML input with a length limit (maxlength) in Epiphany: a paste that would leave a cut-off
// fragment leaves the field as it was, the user's selection too, and the transcript stays on
// the clipboard.
TEST_F(DictationIntoApps, AnHtmlInputWithALengthLimitIsLeftAsItWas) {
  if (!installed("epiphany")) GTEST_SKIP() << "Epiphany (epiphany-browser) is not installed";
  struct Case {
    const char* name;
    const char* select;     // the script that puts the caret or the selection
    const char* selection;  // the selection afterwards
  };
  for (const Case& c :
       {Case{"caret at the end", "f.setSelectionRange(16, 16);", "-"},
        Case{"a word selected", "f.setSelectionRange(6, 10);", "6-10"}}) {
    SCOPED_TRACE(c.name);
    const auto page = dir_.write_file(
        "limit.html",
        std::string("<html><body><h1>Chart</h1><input id=\"f\" maxlength=\"30\" "
                    "value=\"alpha beta gamma\"><script>const f = document.getElementById('f'); "
                    "f.focus(); ") +
            c.select + "</script></body></html>");
    std::unique_ptr<RunningProgram> browser;
    const Dictated d = dictate(true, [&] {
      browser = start_epiphany(page);
      EXPECT_EQ(wait_text("epiphany", "alpha beta gamma", 60s), "text[alpha beta gamma]");
      std::this_thread::sleep_for(1s);  // its focus events reach the program
    });
    expect_success(d);
    EXPECT_TRUE(completed_via(d, "clipboard-copy")) << d.log;
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(helper("text epiphany"), "text[alpha beta gamma]") << d.log;
    EXPECT_EQ(helper("selection epiphany"), std::string("selection[") + c.selection + "]");
    EXPECT_EQ(d.board, std::string("clipboard[") + kSaid + "]") << d.log;
    if (browser) browser->terminate();
    browser.reset();
    clipboard_owner_.reset();
  }
}

}  // namespace
