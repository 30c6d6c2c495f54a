// element_set_value through the real program into controls whose text reads empty, cut short or
// rejected after the value is put: a mail client's address field, web inputs in each browser
// installed, and an editor that stops answering. The result is read back without the program:
// over the accessibility bus, and from the page's own title for what a web page reads.
// Thunderbird and the browsers run without a network (a network namespace of their own) on
// throw-away profiles.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/desktop_app.h"
#include "testing/eventually.h"
#include "testing/headless_driver.h"
#include "testing/running_program.h"
#include "testing/temp_dir.h"

// Named: the black-box tests build as one unit, and their helpers must not meet.
namespace rpa_read_back {
namespace {

using nlohmann::json;
using tavio::testing::HeadlessDriver;
using tavio::testing::RunningProgram;
using tavio::testing::TempDir;
using namespace std::chrono_literals;

using tavio::testing::desktop_unavailable;
using tavio::testing::kPython;
using tavio::testing::on_path;

int python(std::string_view script, std::vector<std::string> args, std::string* output = nullptr) {
  args.insert(args.begin(), {"-c", std::string(script)});
  RunningProgram run(kPython, std::move(args));
  const auto code = run.wait_exit(30s);
  if (output != nullptr) *output = run.output();
  return code.value_or(-1);
}

// Mail clients and browsers reach the network as they start (updates, telemetry, safe-browsing
// lists): each runs in a network namespace of its own, which has no way out.
bool offline_possible() {
  RunningProgram probe("/usr/bin/unshare", {"-rn", "/bin/true"});
  return probe.wait_exit(20s) == 0;
}

// An application on the test display and the accessibility bus, offline, with a home and
// settings of its own.
class OfflineApp {
 public:
  OfflineApp(std::string_view program, std::vector<std::string> args,
             std::vector<std::pair<std::string, std::string>> env = {})
      : program_("/usr/bin/unshare", with(on_path(program).value_or(std::string(program)), args),
                 environment(std::move(env))) {}

  pid_t pid() const { return program_.pid(); }
  const TempDir& home() const { return home_; }

 private:
  static std::vector<std::string> with(std::string program, std::vector<std::string> args) {
    args.insert(args.begin(), {"-rn", std::move(program)});
    return args;
  }
  std::vector<std::pair<std::string, std::string>> environment(
      std::vector<std::pair<std::string, std::string>> more) const {
    std::vector<std::pair<std::string, std::string>> env = {
        {"HOME", home_.path().string()},
        {"XDG_CONFIG_HOME", (home_ / "config").string()},
        {"XDG_DATA_HOME", (home_ / "data").string()},
        {"XDG_CACHE_HOME", (home_ / "cache").string()},
        {"GSETTINGS_BACKEND", "memory"},
        {"NO_AT_BRIDGE", "0"},
        // Gecko joins the accessibility bus only when told that an assistive technology runs.
        {"GNOME_ACCESSIBILITY", "1"}};
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }

  TempDir home_{"tavio-read-back-app"};
  RunningProgram program_;
};

json answer_of(HeadlessDriver& tavio, std::string_view command, json args) {
  json answer = tavio.call("plugin:rpa|" + std::string(command), std::move(args), 40s);
  answer.erase("id");
  return answer;
}

// The handle of the application's window whose title holds `titled`, once the program lists it.
std::optional<std::uint64_t> window_of(HeadlessDriver& tavio, pid_t pid, std::string_view titled,
                                       std::chrono::seconds limit = 90s) {
  std::optional<std::uint64_t> found;
  tavio::testing::eventually(
      [&] {
        const json windows = answer_of(tavio, "list_windows", {{"sessionId", "a"}});
        for (const auto& w : windows["ok"]) {
          if (w["processId"] == pid &&
              w["title"].get<std::string>().find(titled) != std::string::npos) {
            found = w["handle"].get<std::uint64_t>();
          }
        }
        return found.has_value();
      },
      limit, 300ms);
  return found;
}

json find_in(HeadlessDriver& tavio, std::uint64_t window, json selector) {
  return answer_of(tavio, "find_element",
                   {{"sessionId", "a"},
                    {"selector", std::move(selector)},
                    {"options", {{"windowHandle", window}, {"timeoutMs", 20000}}}});
}

json set_value(HeadlessDriver& tavio, const json& handle, std::string_view value) {
  return answer_of(tavio, "element_set_value",
                   {{"sessionId", "a"}, {"elementHandle", handle}, {"value", value}});
}

const json kNotHeld = {{"err",
                        {{"message",
                          "Platform error: element_set_value: the element does not hold the value "
                          "after setting and typing it"},
                         {"error_code", "RPA_PLATFORM_ERROR"}}}};

// Walks the application of the process given first; `act(o)` runs on every object.
constexpr const char* kWalk = R"(
import json, sys, pyatspi
pid = int(sys.argv[1])
def walk(o, depth, act):
    if depth > 60: return
    for c in o:
        if c is None: continue
        act(c)
        walk(c, depth + 1, act)
def each(act):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid: walk(app, 0, act)
def text(o):
    try: return o.queryText().getText(0, -1)
    except Exception: return None
)";

// Does the action of the push button named argv[2], or gives the focus to the entry named
// argv[3]: what a user does before the program is asked anything.
constexpr const char* kPress = R"(
done = []
def press(o):
    if done: return
    if o.getRoleName() == 'push button' and o.name == sys.argv[2]:
        o.queryAction().doAction(0); done.append(1)
each(press)
sys.exit(0 if done else 1)
)";
constexpr const char* kFocus = R"(
done = []
def focus(o):
    if done: return
    if o.getRoleName() == 'entry' and o.name == sys.argv[2]:
        o.queryComponent().grabFocus(); done.append(1)
each(focus)
sys.exit(0 if done else 1)
)";

// A mail account of local folders only, so that a compose window opens, and everything that
// would reach the network or stop the start with a question switched off.
constexpr const char* kThunderbirdPrefs = R"(
user_pref("mail.provider.enabled", false);
user_pref("mail.shell.checkDefaultClient", false);
user_pref("mail.rights.version", 1);
user_pref("mailnews.start_page.enabled", false);
user_pref("app.update.enabled", false);
user_pref("app.update.auto", false);
user_pref("extensions.update.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("mailnews.message_display.disable_remote_image", true);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("mail.spellcheck.inline", false);
user_pref("mail.accountmanager.accounts", "account1");
user_pref("mail.accountmanager.defaultaccount", "account1");
user_pref("mail.accountmanager.localfoldersserver", "server1");
user_pref("mail.account.account1.server", "server1");
user_pref("mail.account.account1.identities", "id1");
user_pref("mail.server.server1.type", "none");
user_pref("mail.server.server1.hostname", "Local Folders");
user_pref("mail.server.server1.name", "Local Folders");
user_pref("mail.server.server1.userName", "nobody");
user_pref("mail.identity.id1.fullName", "Tester");
user_pref("mail.identity.id1.useremail", "tester@localhost");
user_pref("mail.identity.id1.valid", true);
user_pref("mail.identity.id1.smtpServer", "smtp1");
user_pref("mail.smtpservers", "smtp1");
user_pref("mail.smtpserver.smtp1.hostname", "127.0.0.1");
user_pref("mail.smtpserver.smtp1.port", 2525);
)";

// The compose window's To row: the address field's text, and the addresses it already holds
// (Thunderbird turns an address into a "pill" once the focus leaves the field).
struct ToRow {
  std::string field;
  std::vector<std::string> addresses;
  friend bool operator==(const ToRow&, const ToRow&) = default;
};

constexpr const char* kToRow = R"(
row = {'field': None, 'addresses': []}
def look(o):
    if o.getRoleName() == 'entry' and o.name.startswith('To'): row['field'] = text(o)
    attributes = dict(a.split(':', 1) for a in o.getAttributes() if ':' in a)
    if attributes.get('tag') == 'mail-address-pill':
        row['addresses'] += [text(c) for c in o if c is not None and c.getRoleName() == 'label']
each(look)
print(json.dumps(row))
)";

ToRow to_row(pid_t pid) {
  std::string out;
  if (python(std::string(kWalk) + kToRow, {std::to_string(pid)}, &out) != 0) {
    ADD_FAILURE() << "pyatspi failed";
    return {};
  }
  const auto row = json::parse(out);
  return {row["field"].is_string() ? row["field"].get<std::string>() : "<none>",
          row["addresses"].get<std::vector<std::string>>()};
}

std::ostream& operator<<(std::ostream& out, const ToRow& row) {
  out << "field \"" << row.field << "\", addresses";
  for (const auto& a : row.addresses) out << " \"" << a << "\"";
  return out;
}

// The To field of a new message, with the focus on the subject as a user leaves it: first
// empty, then holding an address already. Each value is set once and read back as Thunderbird
// shows it.
TEST(RpaReadBack, ThunderbirdsToFieldHoldsTheAddressSet) {
  if (auto why = desktop_unavailable({"thunderbird"}); !why.empty()) GTEST_SKIP() << why;
  if (!offline_possible()) GTEST_SKIP() << "no network namespace (unshare -rn) to keep it offline";
  TempDir profile("tavio-thunderbird");
  profile.write_file("user.js", kThunderbirdPrefs);
  OfflineApp mail("thunderbird", {"--no-remote", "--profile", profile.path().string()});
  HeadlessDriver tavio;
  ASSERT_EQ(answer_of(tavio, "create_session", {{"sessionId", "a"}}), json({{"ok", nullptr}}));
  ASSERT_TRUE(window_of(tavio, mail.pid(), "Mozilla Thunderbird")) << "no main window";
  // The main window's button opens a compose window; it is there once the start is over.
  std::optional<std::uint64_t> compose;
  ASSERT_TRUE(tavio::testing::eventually(
      [&] {
        if (python(std::string(kWalk) + kPress, {std::to_string(mail.pid()), "New Message"}) != 0) {
          return false;
        }
        compose = window_of(tavio, mail.pid(), "Write:", 10s);
        return compose.has_value();
      },
      60s, 1s));
  struct Case {
    const char* label;
    const char* address;
    ToRow before;  // as the user left it
    ToRow after;   // once the value is set
  };
  const std::vector<Case> cases = {
      {"an empty field", "pat@example.org", {"", {}}, {"pat@example.org", {}}},
      {"a field with an address",
       "sam@example.org",
       {"", {"pat@example.org"}},
       {"sam@example.org", {"pat@example.org"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(python(std::string(kWalk) + kFocus, {std::to_string(mail.pid()), "Subject"}), 0);
    ToRow row;
    ASSERT_TRUE(tavio::testing::eventually(
        [&] {
          row = to_row(mail.pid());
          return row == c.before;
        },
        10s, 300ms))
        << row;
    auto field = find_in(tavio, *compose,
                         {{"role", "textField"}, {"name", "To"}, {"matchMode", "contains"}});
    ASSERT_TRUE(field.contains("ok")) << field.dump();
    EXPECT_EQ(set_value(tavio, field["ok"]["handle"], c.address), json({{"ok", nullptr}}));
    EXPECT_EQ(to_row(mail.pid()), c.after);
  }
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

// Inputs that refuse, cut or reject what is typed, and a plain one. The page's title shows the
// inputs' values as the page reads them (a number input's letters are shown but its value is
// empty).
constexpr const char* kInputsPage = R"(<!doctype html>
<html><head><title>Inputs</title><script>
function show() {
  document.title = 'Inputs ' +
      JSON.stringify(Array.from(document.querySelectorAll('input'), i => [i.ariaLabel, i.value]));
}
addEventListener('input', show);
addEventListener('change', show);
</script></head><body>
<input aria-label="Plain">
<input aria-label="Locked" readonly>
<input aria-label="Short" maxlength="3">
<input aria-label="Count" type="number" value="5">
</body></html>
)";

// The inputs' values as the page last showed them in its title: {name: value}.
constexpr const char* kPageValues = R"(
values = {}
def look(o):
    if o.getRoleName() == 'frame' and o.name.startswith('Inputs ['):
        values.update(json.JSONDecoder().raw_decode(o.name[len('Inputs '):])[0])
each(look)
print(json.dumps(values))
)";

json page_values(pid_t pid) {
  std::string out;
  if (python(std::string(kWalk) + kPageValues, {std::to_string(pid)}, &out) != 0) {
    ADD_FAILURE() << "pyatspi failed";
    return json::object();
  }
  return json::parse(out);
}

struct Browser {
  const char* label;
  const char* program;
  std::function<std::vector<std::string>(const TempDir&, const std::string&)> args;
};

// A browser's answer is an error wherever its input does not hold the value, ok only where it
// does, once.
TEST(RpaReadBack, AWebInputThatDoesNotTakeTheValueAnswersAnError) {
  if (auto why = desktop_unavailable({}); !why.empty()) GTEST_SKIP() << why;
  if (!offline_possible()) GTEST_SKIP() << "no network namespace (unshare -rn) to keep it offline";
  TempDir files("tavio-read-back-page");
  const std::string page = "file://" + files.write_file("inputs.html", kInputsPage).string();
  const std::vector<Browser> browsers = {
      {"Epiphany", "epiphany",
       [](const TempDir&, const std::string& url) {
         return std::vector<std::string>{"--private-instance", url};
       }},
      {"Firefox ESR", "firefox-esr",
       [](const TempDir& dir, const std::string& url) {
         // Nothing of a first start (welcome page, default-browser question) comes up.
         dir.write_file("firefox/user.js",
                        "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                        "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
                        "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
                        "user_pref(\"app.update.enabled\", false);\n");
         return std::vector<std::string>{"--no-remote", "--profile", (dir / "firefox").string(),
                                         url};
       }},
      {"Chromium", "chromium",
       [](const TempDir& dir, const std::string& url) {
         return std::vector<std::string>{"--no-sandbox",
                                         "--no-first-run",
                                         "--disable-gpu",
                                         "--force-renderer-accessibility",
                                         "--user-data-dir=" + (dir / "chromium").string(),
                                         url};
       }},
  };
  struct Case {
    const char* input;
    const char* value;
    bool held;  // answered ok, the page reading the value; otherwise an error
  };
  const std::vector<Case> cases = {
      {"Plain", "typed", true},
      {"Locked", "typed", false},  // read-only
      {"Short", "abcdef", false},  // maxlength=3
      {"Count", "abc", false},     // a number input given letters
  };
  for (const auto& browser : browsers) {
    SCOPED_TRACE(browser.label);
    if (auto why = desktop_unavailable({browser.program}); !why.empty()) {
      std::cout << "[  SKIPPED ] " << browser.label << ": " << why << "\n";
      continue;
    }
    TempDir profile("tavio-read-back-browser");
    OfflineApp app(browser.program, browser.args(profile, page));
    HeadlessDriver tavio;
    ASSERT_EQ(answer_of(tavio, "create_session", {{"sessionId", "a"}}), json({{"ok", nullptr}}));
    const auto window = window_of(tavio, app.pid(), "Inputs");
    ASSERT_TRUE(window.has_value()) << "the page did not open";
    for (const auto& c : cases) {
      SCOPED_TRACE(c.input);
      // Browsers name a number input's role differently: found by its name alone.
      auto field = find_in(tavio, *window, {{"name", c.input}});
      ASSERT_TRUE(field.contains("ok")) << field.dump();
      const json answer = set_value(tavio, field["ok"]["handle"], c.value);
      if (c.held) {
        EXPECT_EQ(answer, json({{"ok", nullptr}}));
      } else {
        EXPECT_EQ(answer, kNotHeld);
      }
      std::this_thread::sleep_for(300ms);
      const json values = page_values(app.pid());
      EXPECT_EQ(values.value(c.input, std::string("<untouched>")) == c.value, c.held)
          << values.dump();
    }
    EXPECT_EQ(tavio.finish().exit_code, 0);
  }
}

// gedit's text view, as another assistive technology reads it.
std::vector<std::string> view_texts(pid_t pid) {
  static constexpr const char* kViews = R"(
found = []
each(lambda o: found.append(text(o)) if o.getRoleName() == 'text' else None)
print(json.dumps(found))
)";
  std::string out;
  if (python(std::string(kWalk) + kViews, {std::to_string(pid)}, &out) != 0) {
    ADD_FAILURE() << "pyatspi failed";
    return {};
  }
  std::vector<std::string> texts;
  for (const auto& t : json::parse(out)) texts.push_back(t.is_string() ? t.get<std::string>() : "");
  return texts;
}

// An editor that stops answering just as a value is set into it, for longer than a call waits
// and then goes on: the answer says what is known. Set and confirmed; not confirmed, and then
// the value lands; or refused, and it never lands. The element is never answered as gone,
// hidden, or holding something else.
TEST(RpaReadBack, AnEditorThatStopsAnsweringDuringASetIsAnsweredForWhatIsKnown) {
  if (auto why = desktop_unavailable({"gedit"}); !why.empty()) GTEST_SKIP() << why;
  TempDir files("tavio-read-back-gedit");
  RunningProgram editor(*on_path("gedit"),
                        {"--standalone", files.write_file("notes.txt", "").string()},
                        {{"HOME", files.path().string()},
                         {"XDG_CONFIG_HOME", (files / "config").string()},
                         {"XDG_DATA_HOME", (files / "data").string()},
                         {"XDG_CACHE_HOME", (files / "cache").string()},
                         {"GSETTINGS_BACKEND", "memory"},
                         {"NO_AT_BRIDGE", "0"}});
  HeadlessDriver tavio;
  ASSERT_EQ(answer_of(tavio, "create_session", {{"sessionId", "a"}}), json({{"ok", nullptr}}));
  const auto window = window_of(tavio, editor.pid(), "notes");
  ASSERT_TRUE(window.has_value());
  const auto view = find_in(tavio, *window, {{"role", "textField"}});
  ASSERT_TRUE(view.contains("ok")) << view.dump();
  const std::string kNotConfirmed =
      "Timeout: element_set_value: the element's application did not answer in time \u2014 the "
      "value could not be confirmed (it may still be set once the application goes on)";
  const std::string kRefused =
      "Timeout: the element's application does not answer \u2014 refusing to act on it";
  std::string held;  // what the view holds before each set
  // How long after the call is sent the editor stops: before its first read, and between the
  // calls of the set and of its read-back.
  for (const auto delay : {0ms, 5ms, 10ms, 15ms, 20ms}) {
    const std::string value = "set " + std::to_string(delay.count());
    SCOPED_TRACE(value);
    std::thread stopper([&, delay] {
      std::this_thread::sleep_for(delay);
      ::kill(editor.pid(), SIGSTOP);
      std::this_thread::sleep_for(3s);
      ::kill(editor.pid(), SIGCONT);
    });
    const json answer = set_value(tavio, view["ok"]["handle"], value);
    stopper.join();
    const std::string message =
        answer.contains("err") ? answer["err"]["message"].get<std::string>() : "";
    EXPECT_TRUE(answer == json({{"ok", nullptr}}) || message == kNotConfirmed ||
                message == kRefused)
        << answer.dump();
    // Set and confirmed: it holds the value; refused: what it held. Not confirmed: either, as
    // the answer says, and nothing else (the value once, not beside what was there).
    std::vector<std::string> texts;
    const auto holds = [&](const std::string& text) {
      return !texts.empty() && texts.front() == text;
    };
    EXPECT_TRUE(tavio::testing::eventually(
        [&] {
          texts = view_texts(editor.pid());
          if (message == kRefused) return holds(held);
          if (message == kNotConfirmed) return holds(value) || holds(held);
          return holds(value);
        },
        5s, 300ms))
        << answer.dump() << " and the view holds \"" << (texts.empty() ? "" : texts.front())
        << "\"";
    if (!texts.empty()) held = texts.front();
  }
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

}  // namespace
}  // namespace rpa_read_back
