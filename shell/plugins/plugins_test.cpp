// The facilities registered as plugins: file system, shell open, deep links, dialogs, process,
// global shortcuts, the log bridge and the crash-report bridge.

#include <gtest/gtest.h>
#include <optional>
#include <stdlib.h>

#include "shell/app.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/headless_run.h"
#include "shell/plugins/crash_report.h"
#include "shell/plugins/deep_link.h"
#include "shell/plugins/dialog.h"
#include "shell/plugins/fs.h"
#include "shell/plugins/global_shortcut.h"
#include "shell/plugins/log.h"
#include "shell/plugins/process.h"
#include "shell/plugins/shell_open.h"
#include "shell/testing_support/fake_launcher.h"
#include "shell/testing_support/temp_dir.h"
#include "shell/testing_support/test_app.h"

namespace tavio::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::answer;
using test::payload;

// An app whose main window may call every command of the given plugins.
struct PluginApp {
  // Builds a headless app around the plugins and grants each key to the window "main". Listening
  // to events and closing resources are granted as well, since some tests need them besides their
  // plugin's commands. A context without windows is replaced by one with just "main".
  PluginApp(std::vector<std::unique_ptr<Plugin>> plugins, std::vector<std::string> keys,
            Context context = {}) {
    if (context.windows.empty()) context = test::context({test::window("main")});
    std::vector<GrantListAccess::Grant> grants;
    for (auto& k : keys) grants.push_back({k, "main"});
    grants.push_back({"plugin:event|listen", "main"});
    grants.push_back({"plugin:resources|close", "main"});
    context.access = std::make_shared<GrantListAccess>(grants);
    auto owned = std::make_unique<HeadlessBackend>();
    // The raw pointer is taken before build receives ownership of the backend; tests reach the
    // headless dialogs through it.
    backend = owned.get();
    Builder builder;
    for (auto& p : plugins) builder.plugin(std::move(p));
    auto app = builder.build(std::move(context), std::move(owned));
    EXPECT_TRUE(app) << (app ? "" : app.error().message());
    run = std::make_unique<HeadlessRun>(std::move(*app), *backend);
  }
  // Invokes the command as the page of "main", the window that holds the grants, and returns the
  // reply.
  IpcReply call(const std::string& cmd, json args = json::object()) {
    return answer(run->page("main")->invoke(cmd, std::move(args)));
  }
  HeadlessBackend* backend;
  std::unique_ptr<HeadlessRun> run;
};

// An initializer list would have to copy its elements, which a unique_ptr forbids, so the vector
// is filled by push_back.
std::vector<std::unique_ptr<Plugin>> one(std::unique_ptr<Plugin> p) {
  std::vector<std::unique_ptr<Plugin>> v;
  v.push_back(std::move(p));
  return v;
}

// The fs commands take file data as base64 text inside their JSON arguments.
std::string b64(std::string_view s) { return base64_encode(Bytes(s.begin(), s.end())); }

// Grants the fs commands these tests call, so that a refusal comes from the path scope and not
// from a missing grant.
const std::vector<std::string> kFsKeys = {
    "plugin:fs|read_file", "plugin:fs|write_file", "plugin:fs|read_dir", "plugin:fs|exists",
    "plugin:fs|mkdir",     "plugin:fs|remove",     "plugin:fs|rename",   "plugin:fs|copy_file",
    "plugin:fs|open",      "plugin:fs|write"};

// A plugin made without options has an empty scope. Reading, writing, probing, removing and
// listing must then fail, even for a file that exists.
TEST(FsPlugin, DeniesEverythingWithoutAScope) {
  test::TempDir dir;
  auto file = dir.write("notes.txt", "private");
  PluginApp app(one(make_fs_plugin()), kFsKeys);
  for (auto [cmd, args] : std::vector<std::pair<std::string, json>>{
           {"read_file", {{"path", file.string()}}},
           {"write_file", {{"path", file.string()}, {"data", b64("x")}}},
           {"exists", {{"path", file.string()}}},
           {"remove", {{"path", file.string()}}},
           {"read_dir", {{"path", dir.path().string()}}}}) {
    auto reply = app.call("plugin:fs|" + cmd, args);
    EXPECT_FALSE(reply.ok) << cmd;
    // The prefix proves that the scope refused the path; a missing grant or a bad argument would
    // not give this message.
    EXPECT_TRUE(payload(reply).get<std::string>().starts_with("forbidden path: ")) << cmd;
  }
  // The refused write_file and remove must also have left the file as it was.
  EXPECT_EQ(test::read_file(file), "private");
}

TEST(FsPlugin, WorksInsideItsScopeAndNowhereElse) {
  test::TempDir dir;
  auto base = dir.path() / "Tavio_data";
  fs::create_directories(base);
  dir.write("outside.txt", "secret");
  // The scope covers what lies below base. outside.txt sits one level higher, next to base, so it
  // serves as the forbidden target further down.
  PluginApp app(one(make_fs_plugin({{(base / "**").string()}, {}})), kFsKeys);
  auto path = [&](const char* rel) { return (base / rel).string(); };

  EXPECT_TRUE(app.call("plugin:fs|mkdir", {{"path", path("a/b")}, {"recursive", true}}).ok);
  EXPECT_TRUE(
      app.call("plugin:fs|write_file", {{"path", path("a/b/n.txt")}, {"data", b64("hello")}}).ok);
  // With append the new data goes behind the old: "hello" and then "!" must read back as "hello!".
  EXPECT_TRUE(app.call("plugin:fs|write_file",
                       {{"path", path("a/b/n.txt")}, {"data", b64("!")}, {"append", true}})
                  .ok);
  auto read = app.call("plugin:fs|read_file", {{"path", path("a/b/n.txt")}});
  ASSERT_TRUE(read.ok);
  // File contents come back as a raw byte body, not as JSON, so they are compared without
  // decoding.
  ASSERT_FALSE(read.body.is_json());
  EXPECT_EQ(std::string(read.body.bytes().begin(), read.body.bytes().end()), "hello!");
  EXPECT_EQ(payload(app.call("plugin:fs|exists", {{"path", path("a/b/n.txt")}})), json(true));
  EXPECT_EQ(payload(app.call("plugin:fs|exists", {{"path", path("a/b/none")}})), json(false));
  EXPECT_TRUE(app.call("plugin:fs|copy_file",
                       {{"fromPath", path("a/b/n.txt")}, {"toPath", path("copy.txt")}})
                  .ok);
  EXPECT_TRUE(
      app.call("plugin:fs|rename", {{"oldPath", path("copy.txt")}, {"newPath", path("moved.txt")}})
          .ok);
  auto listing = payload(app.call("plugin:fs|read_dir", {{"path", base.string()}}));
  // Directory order is not fixed, hence the set. copy.txt is missing from it because the rename
  // turned it into moved.txt, and log.txt is not created until the next step.
  std::set<std::string> names;
  for (const auto& e : listing) names.insert(e["name"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"a", "moved.txt"}));

  // open answers with a resource id that later writes must pass. The write reports 3, the decoded
  // length of "abc", not the 4 characters of its base64 form.
  auto rid = app.call("plugin:fs|open", {{"path", path("log.txt")},
                                         {"options", {{"write", true}, {"create", true}}}});
  ASSERT_TRUE(rid.ok) << payload(rid);
  EXPECT_EQ(payload(app.call("plugin:fs|write", {{"rid", payload(rid)}, {"data", b64("abc")}})),
            json(3));
  EXPECT_TRUE(app.call("plugin:resources|close", {{"rid", payload(rid)}}).ok);
  // After the close the id is dead: the write fails and the file keeps "abc".
  EXPECT_FALSE(app.call("plugin:fs|write", {{"rid", payload(rid)}, {"data", b64("x")}}).ok);
  EXPECT_EQ(test::read_file(base / "log.txt"), "abc");

  // Climbing out, by dots or by a link, is refused; so is moving a file out.
  fs::create_symlink(dir.path() / "outside.txt", base / "link");
  // The link's own path lies inside the scope, so its target has to be checked too.
  // "x/../../escape" goes down one level and up two, which ends beside base, although x does not
  // exist. The rename starts from an allowed path and fails for its destination.
  for (auto [cmd, args] : std::vector<std::pair<std::string, json>>{
           {"read_file", {{"path", path("../outside.txt")}}},
           {"read_file", {{"path", path("link")}}},
           {"write_file", {{"path", path("link")}, {"data", b64("pwned")}}},
           {"rename",
            {{"oldPath", path("moved.txt")}, {"newPath", (dir.path() / "stolen.txt").string()}}},
           {"mkdir", {{"path", path("x/../../escape")}, {"recursive", true}}},
           {"open",
            {{"path", (dir.path() / "outside.txt").string()}, {"options", {{"write", true}}}}}}) {
    auto reply = app.call("plugin:fs|" + cmd, args);
    EXPECT_FALSE(reply.ok) << cmd << " " << args;
  }
  // A failed reply alone would not show that nothing happened, so the files outside are checked as
  // well.
  EXPECT_EQ(test::read_file(dir.path() / "outside.txt"), "secret");
  EXPECT_FALSE(fs::exists(dir.path() / "stolen.txt"));
  EXPECT_FALSE(fs::exists(dir.path() / "escape"));
  // The folder still holds b/n.txt, so removing it needs the recursive option.
  EXPECT_TRUE(app.call("plugin:fs|remove", {{"path", path("a")}, {"recursive", true}}).ok);
  EXPECT_FALSE(fs::exists(base / "a"));
}

// Checks the address rule on its own first, then the commands against a fake launcher, so no real
// program is started.
TEST(ShellPlugin, OpensOnlyWebAndMailAddressesAndNeverRunsPrograms) {
  struct Case {
    const char* address;
    bool openable;
  };
  for (const auto& c : std::vector<Case>{{"https://example.com/help", true},
                                         {"HTTP://example.com", true},
                                         {"mailto:support@example.com", true},
                                         {"tel:123", true},
                                         {"file:///etc/passwd", false},
                                         {"/usr/bin/xterm", false},
                                         {"https://", false},
                                         {"https:// x", false},
                                         {"javascript:alert(1)", false},
                                         {"https://ex\nample.com", false},
                                         {"-version", false}}) {
    EXPECT_EQ(is_openable_address(c.address), c.openable) << c.address;
  }
  auto launcher = std::make_shared<test::FakeLauncher>();
  // execute and spawn are granted here, so their refusal has to come from the plugin itself.
  PluginApp app(one(make_shell_plugin(launcher)),
                {"plugin:shell|open", "plugin:shell|execute", "plugin:shell|spawn"});
  EXPECT_TRUE(app.call("plugin:shell|open", {{"path", "https://example.com/a?b=c"}}).ok);
  EXPECT_FALSE(app.call("plugin:shell|open", {{"path", "file:///etc/passwd"}}).ok);
  // Naming a program is refused even though the address alone would be opened.
  EXPECT_FALSE(
      app.call("plugin:shell|open", {{"path", "https://example.com"}, {"with", "firefox"}}).ok);
  for (const char* cmd : {"plugin:shell|execute", "plugin:shell|spawn"}) {
    auto reply = app.call(cmd, {{"program", "sh"}, {"args", {"-c", "true"}}});
    EXPECT_EQ(payload(reply), json("Program not allowed on the configured shell scope")) << cmd;
  }
  // The launcher's next result: exit code 4, not timed out, no output.
  launcher->answer({4, false, ""});
  EXPECT_EQ(payload(app.call("plugin:shell|open", {{"path", "https://example.com"}})),
            json("xdg-open failed with code 4"));
  // A timed-out run also has a nonzero code, -1; the page must be told about the time-out and not
  // about the code.
  launcher->answer({-1, true, ""});
  EXPECT_EQ(payload(app.call("plugin:shell|open", {{"path", "https://example.com"}})),
            json("xdg-open did not finish in time"));
  auto runs = launcher->runs();
  // Three runs: the first open, the one that failed with 4 and the one that timed out. The file:
  // address, the call with "with", execute and spawn never got as far as the launcher.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], (std::vector<std::string>{"xdg-open", "https://example.com/a?b=c"}));
}

TEST(DeepLinkPlugin, KnowsLaunchLinksTakesSecondLaunchesAndRegistersTheScheme) {
  // The home and data folders point into a temporary directory, so the desktop entry is written
  // there and not into the user's real one.
  test::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home.path() / "share").c_str(), 1);
  auto launcher = std::make_shared<test::FakeLauncher>();
  Context context = test::context({test::window("main")});
  context.deep_link = {"com.company.taviovelmar", {"taviovelmar"}};
  DeepLinks::Options options;
  // The link stands between other arguments and is written in mixed case. It must be found by its
  // scheme, while the https address is passed over.
  options.launch_args = {"/opt/tavio", "--debug", "TavioVelmar://auth/callback?code=1",
                         "https://x"};
  options.launcher = launcher;
  // The space and the quotes in this path test the quoting of the Exec line below.
  options.executable = "/opt/Tavio \"app\"/tavio";
  PluginApp app(one(make_deep_link_plugin(options)),
                {"plugin:deep-link|get_current", "plugin:deep-link|register",
                 "plugin:deep-link|is_registered", "plugin:deep-link|unregister"},
                context);
  EXPECT_EQ(payload(app.call("plugin:deep-link|get_current")),
            json({"TavioVelmar://auth/callback?code=1"}));

  auto links = app.run->app().try_state<DeepLinks>();
  ASSERT_TRUE(links);
  std::vector<json> received;
  // Guards received, which the listener fills while the app runs and the test's own thread reads.
  std::mutex mutex;
  ASSERT_TRUE(app.run->app().listen(kNewUrlEvent, [&](const Event& e) {
    std::lock_guard lock(mutex);
    received.push_back(e.payload);
  }));
  // Only the first launch counts. The second has an extra argument after its link, the third uses
  // a foreign scheme and the fourth has no scheme, so one event is expected in all.
  ASSERT_TRUE(app.run->app().run_on_main_thread_sync([&] {
    links->handle_second_launch({"/opt/tavio", "taviovelmar://auth/callback?code=2"});
    links->handle_second_launch({"/opt/tavio", "taviovelmar://a", "extra"});
    links->handle_second_launch({"/opt/tavio", "https://example.com"});
    links->handle_second_launch({"/opt/tavio", "not a url"});
  }));
  // An empty task takes one more turn on the main thread, so work queued there by the task before
  // can finish before the events are counted.
  ASSERT_TRUE(app.run->app().run_on_main_thread_sync([] {}));
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], json({"taviovelmar://auth/callback?code=2"}));
  }
  // The link of the second launch has replaced the one the program was started with.
  EXPECT_EQ(payload(app.call("plugin:deep-link|get_current")),
            json({"taviovelmar://auth/callback?code=2"}));

  ASSERT_TRUE(app.call("plugin:deep-link|register", {{"protocol", "taviovelmar"}}).ok);
  auto desktop = home.path() / "share/applications/com.company.taviovelmar.desktop";
  auto entry = test::read_file(desktop);
  // Without the C++ escapes the line reads Exec="/opt/Tavio \"app\"/tavio" %u: the whole path is
  // quoted, its inner quotes carry backslashes, and %u stays outside so that the desktop fills in
  // the link.
  EXPECT_NE(entry.find("Exec=\"/opt/Tavio \\\"app\\\"/tavio\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/taviovelmar;\n"), std::string::npos) << entry;
  EXPECT_EQ(launcher->runs().back(),
            (std::vector<std::string>{"xdg-mime", "default", "com.company.taviovelmar.desktop",
                                      "x-scheme-handler/taviovelmar"}));
  // The answer stands for what xdg-mime prints. The scheme counts as registered when the output
  // names this app's desktop entry, and the trailing line break must not disturb the comparison;
  // another program's entry gives false.
  launcher->answer({0, false, "com.company.taviovelmar.desktop\n"});
  EXPECT_EQ(payload(app.call("plugin:deep-link|is_registered", {{"protocol", "taviovelmar"}})),
            json(true));
  launcher->answer({0, false, "firefox.desktop\n"});
  EXPECT_EQ(payload(app.call("plugin:deep-link|is_registered", {{"protocol", "taviovelmar"}})),
            json(false));
  // https is not among the schemes in the context, so the program may not claim it.
  EXPECT_FALSE(app.call("plugin:deep-link|register", {{"protocol", "https"}}).ok);
  EXPECT_TRUE(app.call("plugin:deep-link|unregister", {{"protocol", "taviovelmar"}}).ok);
  EXPECT_FALSE(fs::exists(desktop));
}

TEST(DeepLinks, SchemesAreReadAsUrlParsersDo) {
  struct Case {
    const char* url;
    std::optional<std::string> scheme;
  };
  for (const auto& c : std::vector<Case>{{"taviovelmar://auth/callback", "taviovelmar"},
                                         {"TavioVelmarStaging://x", "taviovelmarstaging"},
                                         {"a+b.c-d:rest", "a+b.c-d"},
                                         {"1abc://x", std::nullopt},
                                         {"://x", std::nullopt},
                                         {"noscheme", std::nullopt},
                                         {"taviovelmar:", std::nullopt}}) {
    EXPECT_EQ(url_scheme(c.url), c.scheme) << c.url;
  }
}

// The headless dialogs return the answers set here and record each request, so both directions can
// be checked: what the page asked for and what it gets back.
TEST(DialogPlugin, AnswersWithTheUsersChoice) {
  PluginApp app(one(make_dialog_plugin()),
                {"plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save"});
  auto& dialogs = app.backend->headless_dialogs();
  dialogs.set_message_answer(false);
  EXPECT_EQ(payload(app.call("plugin:dialog|message",
                             {{"message", "Delete?"}, {"kind", "warning"}, {"buttons", "YesNo"}})),
            json(false));
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0].kind, MessageKind::warning);
  EXPECT_EQ(dialogs.messages()[0].buttons, MessageButtons::yes_no);
  // The page did not name a parent; it comes from the window that made the call.
  EXPECT_EQ(dialogs.messages()[0].parent_label, "main");

  dialogs.set_open_answer(std::vector<std::string>{"/a.gdt", "/b.gdt"});
  EXPECT_EQ(payload(app.call(
                "plugin:dialog|open",
                {{"multiple", true}, {"filters", {{{"name", "GDT"}, {"extensions", {"gdt"}}}}}})),
            json({"/a.gdt", "/b.gdt"}));
  // The same two paths are still set as the answer. Without "multiple" the page gets the first as
  // a plain string instead of an array.
  EXPECT_EQ(payload(app.call("plugin:dialog|open")), json("/a.gdt"));
  EXPECT_EQ(dialogs.opens()[0].filters[0].extensions, std::vector<std::string>{"gdt"});
  // No choice, as when the user cancels, is answered with null and not with an error.
  dialogs.set_open_answer(std::nullopt);
  EXPECT_EQ(payload(app.call("plugin:dialog|open")), json(nullptr));
  dialogs.set_save_answer("/out.pdf");
  EXPECT_EQ(payload(app.call("plugin:dialog|save", {{"defaultPath", "/note.pdf"}})),
            json("/out.pdf"));
  // Malformed arguments are rejected: filters must be a list, and a message dialog needs its text.
  EXPECT_FALSE(app.call("plugin:dialog|open", {{"filters", "pdf"}}).ok);
  EXPECT_FALSE(app.call("plugin:dialog|message").ok);
}

TEST(ProcessPlugin, ExitEndsTheProgramWithTheCode) {
  PluginApp app(one(make_process_plugin()), {"plugin:process|exit"});
  // The call still gets its answer although it ends the program; the code then shows up as the
  // result of the run.
  EXPECT_TRUE(app.call("plugin:process|exit", {{"code", 7}}).ok);
  EXPECT_EQ(app.run->wait_exit(), 7);
}

TEST(GlobalShortcutPlugin, HasNoShortcutsAndTakesNone) {
  PluginApp app(one(make_global_shortcut_plugin()),
                {"plugin:global-shortcut|is_registered", "plugin:global-shortcut|register",
                 "plugin:global-shortcut|unregister_all"});
  // A query and a removal succeed although nothing is registered, while registering fails, so a
  // page cannot believe it holds the shortcut.
  EXPECT_EQ(payload(app.call("plugin:global-shortcut|is_registered", {{"shortcut", "Ctrl+D"}})),
            json(false));
  EXPECT_FALSE(app.call("plugin:global-shortcut|register", {{"shortcuts", {"Ctrl+D"}}}).ok);
  EXPECT_TRUE(app.call("plugin:global-shortcut|unregister_all").ok);
}

TEST(LogPlugin, SendsRecordsToPagesAndToRotatedFilesByFilter) {
  test::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home.path() / "share").c_str(), 1);
  LogPluginOptions options;
  options.level = log::Level::info;
  // A line of the loop below takes about 55 bytes, so a file holds three before it rotates. Twenty
  // lines therefore rotate more often than the two kept files can show.
  options.max_file_size = 200;
  options.keep_files = 2;
  options.format = [](const log::Record& r) { return r.target + "|" + r.message; };
  // The web view has no filter and gets both targets; the file takes only those that start with
  // "gdt::".
  options.outputs = {{LogOutput::Kind::webview, "", nullptr},
                     {LogOutput::Kind::file, "gdt-integration",
                      [](const log::Record& r) { return r.target.starts_with("gdt::"); }}};
  PluginApp app(one(make_log_plugin(options)), {"plugin:log|log"});
  auto page = app.run->page("main");
  ASSERT_TRUE(answer(page->listen(std::string(kLogEvent))).ok);
  // The facade lets everything through here, so it is the plugin's own level that drops the debug
  // record.
  log::set_filter("trace");
  TAVIO_INFO("gdt::watcher", "[GDT] started");
  TAVIO_DEBUG("gdt::watcher", "below the plugin's level");
  TAVIO_WARN("genie::soap", "renewal");
  // Three records were logged but two events are due, info as 3 and warn as 4, each with the text
  // made by format.
  ASSERT_TRUE(page->wait_for_events(2, std::chrono::seconds(10)));
  auto events = page->events();
  EXPECT_EQ(events[0].payload, json({{"level", 3}, {"message", "gdt::watcher|[GDT] started"}}));
  EXPECT_EQ(events[1].payload, json({{"level", 4}, {"message", "genie::soap|renewal"}}));

  for (int i = 0; i < 20; ++i)
    TAVIO_INFO("gdt::watcher", "line {} with some padding to fill the file", i);
  // Buffered lines must be on disk before the files are read. The filter is global to the process,
  // so it is set back for the tests that follow.
  log::flush();
  log::set_filter("info");
  auto logs = home.path() / "share/com.Tavio.test/logs";
  EXPECT_TRUE(fs::exists(logs / "gdt-integration.log"));
  EXPECT_TRUE(fs::exists(logs / "gdt-integration.1.log"));
  EXPECT_TRUE(fs::exists(logs / "gdt-integration.2.log"));
  // With keep_files at 2 there is the current file plus .1 and .2; older ones are deleted, so .3
  // must not appear.
  EXPECT_FALSE(fs::exists(logs / "gdt-integration.3.log"));
  std::string all;
  // The newest line may be in any of the files that remain, so they are read together.
  for (const auto& e : fs::directory_iterator(logs)) all += test::read_file(e.path());
  EXPECT_EQ(all.find("genie::soap"), std::string::npos);
  EXPECT_NE(all.find("line 19"), std::string::npos);
}

// With neither variable set the test expects no log folder. The working directory is an empty
// temporary one, where a log file opened by a relative path would show up.
TEST(LogPlugin, WithoutALogFolderWritesNoFileAnywhere) {
  test::TempDir work;
  auto saved_cwd = fs::current_path();
  // The environment and the working directory belong to the whole process, so they are saved here
  // and put back for later tests.
  std::optional<std::string> saved_home, saved_data;
  if (const char* v = ::getenv("HOME")) saved_home = v;
  if (const char* v = ::getenv("XDG_DATA_HOME")) saved_data = v;
  ::unsetenv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  fs::current_path(work.path());
  {
    // The inner block destroys the app, and with it the plugin's sink, before the folder and the
    // variables are restored.
    LogPluginOptions options;
    options.level = log::Level::info;
    options.outputs = {{LogOutput::Kind::file, "gdt-integration", nullptr}};
    PluginApp app(one(make_log_plugin(options)), {"plugin:log|log"});
    TAVIO_INFO("gdt::watcher", "[GDT] started");
    log::flush();
  }
  fs::current_path(saved_cwd);
  if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
  if (saved_data) ::setenv("XDG_DATA_HOME", saved_data->c_str(), 1);
  EXPECT_TRUE(fs::is_empty(work.path()));
}

TEST(CrashReportPlugin, ForwardsToTheClient) {
  // Records each call as a word and the dumped JSON, so one list shows which method was called,
  // with what and in which order.
  struct Client : CrashReportClient {
    std::mutex mutex;
    std::vector<std::string> got;
    void add_breadcrumb(const json& b) override { note("breadcrumb " + b.dump()); }
    void send_envelope(const json& e) override { note("envelope " + e.dump()); }
    void capture_event(const json& e) override { note("event " + e.dump()); }
    void note(std::string s) {
      std::lock_guard lock(mutex);
      got.push_back(std::move(s));
    }
  };
  auto client = std::make_shared<Client>();
  // The event command is left out of the grants, which is why its call below fails and leaves no
  // entry.
  PluginApp app(one(make_crash_report_plugin(client)),
                {"plugin:crash-report|breadcrumb", "plugin:crash-report|envelope"});
  EXPECT_TRUE(
      app.call("plugin:crash-report|breadcrumb", {{"breadcrumb", {{"message", "clicked"}}}}).ok);
  EXPECT_TRUE(app.call("plugin:crash-report|envelope", {{"envelope", "x"}}).ok);
  EXPECT_FALSE(app.call("plugin:crash-report|event", {{"event", {}}}).ok);  // granted to nobody
  std::lock_guard lock(client->mutex);
  // The payloads arrive unchanged: an object dumps as an object, and the plain string "x" keeps
  // its JSON quotes.
  EXPECT_EQ(client->got,
            (std::vector<std::string>{"breadcrumb {\"message\":\"clicked\"}", "envelope \"x\""}));
}

}  // namespace
}  // namespace tavio::shell
