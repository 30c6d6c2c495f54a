// The generated context: identity, windows, policy, asset scope and embedded pages, and the
// shell built with it on the headless backend (windows created, calls admitted or refused).

#include "app/context/app_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/context/asset_table/csp_hash.h"
#include "app/context/asset_table/embedded_assets.h"
#include "app/context/asset_table/page_markup.h"
#include "app/context/command_access_table.h"
#include "shell/app.h"
#include "shell/app_asset_server.h"
#include "shell/asset_protocol.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/headless_run.h"
#include "shell/path_scope.h"
#include "testing/temp_dir.h"

namespace tavio::app::context {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A failure is recorded with EXPECT_TRUE, since the ASSERT macros return without a value and
// cannot be used in a function that returns one. The message is evaluated only when the check
// fails, so error() is not called on a good result. After a failure the caller gets an empty
// context, and its own checks fail in turn.
AppContext make_context() {
  auto context = generate_context(embedded_assets());
  EXPECT_TRUE(context.has_value()) << context.error().message();
  return context ? std::move(*context) : AppContext{};
}

std::string text(const shell::AssetBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(GenerateContext, IdentityPackageAndSettings) {
  AppContext c = make_context();
  EXPECT_EQ(c.shell.app.product_name, "Tavio");
  EXPECT_EQ(c.shell.app.version, "2.2.0");
  EXPECT_EQ(c.shell.app.identifier, "com.Tavio.dev");
  EXPECT_EQ(c.package.version.major, 2u);
  EXPECT_EQ(c.package.version.minor, 2u);
  EXPECT_EQ(c.package.version.patch, 0u);
  EXPECT_EQ(c.shell.deep_link.schemes, std::vector<std::string>{"taviovelmar"});
  // Vectors compare element by element, so this fixes the order of the capabilities as well as
  // their names.
  EXPECT_EQ(c.capabilities,
            (std::vector<std::string>{"migrated", "desktop", "quorvelle", "gdt", "genie",
                                      "dictation-widget", "rpa", "overlay", "recording-toolbar"}));
  ASSERT_NE(c.access, nullptr);
  // Compares the addresses, not the contents: the shell must hold the very same table object as
  // the context, not an equal copy.
  EXPECT_EQ(c.shell.access.get(), c.access.get());
  ASSERT_NE(c.shell.assets, nullptr);
}

TEST(GenerateContext, WindowsInCreationOrderWithTheirDistinguishingProperties) {
  AppContext c = make_context();
  std::vector<std::string> labels;
  for (const auto& w : c.shell.windows) labels.push_back(w.label);
  // This has to be a fatal check: the lines after the loop index the windows by position and count
  // on "main" being the fourth and "dictation-widget" the first.
  ASSERT_EQ(labels,
            (std::vector<std::string>{"dictation-widget", "overlay", "recording-toolbar", "main"}));
  for (const auto& w : c.shell.windows) {
    SCOPED_TRACE(w.label);
    // Most expectations follow from this one flag, as the main window is the opposite of the three
    // floating ones. The overlay differs from the other two in taking focus, being centred,
    // accepting drag and drop and carrying the default title.
    bool main = w.label == "main";
    EXPECT_TRUE(w.create);
    EXPECT_EQ(w.visible, main);
    EXPECT_EQ(w.resizable, main);
    EXPECT_EQ(w.transparent, !main);
    EXPECT_EQ(w.always_on_top, !main);
    EXPECT_EQ(w.skip_taskbar, !main);
    EXPECT_EQ(w.shadow, main);
    EXPECT_FALSE(w.decorations);
    EXPECT_EQ(w.drag_drop_enabled, w.label == "overlay");
    EXPECT_EQ(w.focus, main || w.label == "overlay");
    EXPECT_EQ(w.center, w.label == "overlay");
    EXPECT_EQ(w.title, w.label == "overlay" ? std::string(shell::kDefaultWindowTitle) : "");
    EXPECT_EQ(w.min_size.has_value(), main);
    EXPECT_FALSE(w.max_size.has_value());
    EXPECT_TRUE(w.use_https_scheme);
  }
  EXPECT_EQ(c.shell.windows[3].min_size->width, 500);
  EXPECT_EQ(c.shell.windows[3].min_size->height, 500);
  EXPECT_EQ(c.shell.windows[0].url, "/dictation-widget");
  EXPECT_EQ(c.shell.windows[3].url, "index.html");
}

// A source is a keyword, a bare scheme, a loopback name or one of the maker's placeholder
// hosts: no page of another party may be admitted into the origin that holds the bridge.
bool own_or_neutral(const std::string& source) {
  if (source.starts_with('\'') && source.ends_with('\'')) return true;
  // Accepts a scheme alone, such as "blob:". The slash test keeps a full address that happens to
  // end in a colon out of this branch, so its host is still examined below.
  if (source.ends_with(':') && source.find('/') == std::string::npos) return true;
  auto scheme_end = source.find("://");
  if (scheme_end == std::string::npos) return false;
  std::string host = source.substr(scheme_end + 3);
  host = host.substr(0, host.find_first_of("/:"));
  return host == "localhost" || host.ends_with(".localhost") || host.ends_with(".example");
}

TEST(ContentSecurityPolicy, ThirteenDirectivesOfOwnSourcesOnly) {
  AppContext c = make_context();
  std::set<std::string> names;
  for (const auto& [name, sources] : c.shell.csp.directives) {
    names.insert(name);
    EXPECT_FALSE(sources.empty()) << name;
    for (const auto& s : sources) EXPECT_TRUE(own_or_neutral(s)) << name << ": " << s;
  }
  EXPECT_EQ(names, (std::set<std::string>{"base-uri", "connect-src", "default-src", "font-src",
                                          "form-action", "frame-src", "img-src", "manifest-src",
                                          "media-src", "object-src", "script-src", "style-src",
                                          "worker-src"}));
  // Looks a directive up by name and returns a copy of its sources, or an empty list if there is
  // none. The return type is deduced, so both return statements must yield the same type.
  auto sources = [&](std::string_view name) {
    for (const auto& [n, s] : c.shell.csp.directives) {
      if (n == name) return s;
    }
    return std::vector<std::string>{};
  };
  EXPECT_EQ(sources("object-src"), std::vector<std::string>{"'none'"});
  EXPECT_EQ(sources("default-src"), std::vector<std::string>{"'self'"});
  // Only the first source is pinned for these two directives; the others have been judged by the
  // loop above.
  EXPECT_EQ(sources("script-src").front(), "'self'");
  EXPECT_EQ(sources("frame-src").front(), "blob:");
}

TEST(ContentSecurityPolicy, RecognisesForeignHosts) {
  // The policy check above is only as good as this.
  for (const char* foreign :
       {"https://cdn.foreign.com", "https://*.foreign.com", "wss://x.example.com",
        "https://example", "cdn.foreign.com", "https://localhost.foreign.com"}) {
    EXPECT_FALSE(own_or_neutral(foreign)) << foreign;
  }
}

// Points the home and XDG folders into a temporary directory, so the scope's folder variables
// resolve there and the tests do not depend on the real user's files.
class AssetScopeTest : public ::testing::Test {
 protected:
  testing::TempDir root_;
  shell::PathResolver::Environment env() const {
    shell::PathResolver::Environment e;
    e.home = (root_ / "home").string();
    e.xdg_data_home = (root_ / "data").string();
    e.xdg_config_home = (root_ / "config").string();
    e.xdg_cache_home = (root_ / "cache").string();
    return e;
  }
};

TEST_F(AssetScopeTest, ServesOnlyTheProductsDataFolders) {
  AppContext c = make_context();
  shell::PathResolver paths(c.shell.app.identifier, env());
  struct Case {
    std::string relative;
    int status;
  };
  // Allowed and refused paths are paired closely: "Tavio_data_old" shares its beginning with an
  // allowed folder but is another folder, and "Tavio_data" directly under the roaming folder lacks
  // the identifier's folder in between.
  const std::vector<Case> cases = {
      {"data/Tavio_data/rec/mic.wav", 200},               // local application data
      {"config/com.Tavio.dev/Tavio_data/store.db", 200},  // the identifier's roaming folder
      {"data/com.Tavio.dev/Tavio_data/a.mp3", 200},       // the identifier's local folder
      {"home/Library/Application Support/Tavio_data/x.wav",
       200},                  // the product folder's other place
      {"data/mic.wav", 403},  // directly in local data
      {"data/Tavio_data_old/mic.wav", 403},
      {"config/Tavio_data/x.wav", 403},  // roaming data, but not the identifier's folder
      {"home/secret.txt", 403},
  };
  // Files are written for the refused cases too, so a 403 comes from the scope and not from a
  // missing file. The loop variable hides the context named c only inside the loops; the scope
  // compiled between them is the context's.
  for (const auto& c : cases) root_.write_file(c.relative, "bytes");
  // Created after the files so the scope's folders exist to be canonicalised.
  shell::AssetProtocol protocol(shell::PathScope::compile(c.shell.asset_scope, {}, paths));
  for (const auto& c : cases) {
    auto r =
        protocol.serve({"asset://localhost" + (root_ / c.relative).string(), "GET", std::nullopt});
    EXPECT_EQ(r.status, c.status) << c.relative;
  }
  // Climbing out of the folder is judged where it lands.
  auto climb = protocol.serve(
      {"asset://localhost" + (root_ / "data/Tavio_data/../mic.wav").string(), "GET", std::nullopt});
  // The path lands on data/mic.wav, which exists and was refused under its plain name above. A
  // comparison of the unresolved text would find it inside "data/Tavio_data/" and let it through.
  EXPECT_EQ(climb.status, 403);
}

// Reads the web folder from disk into a map keyed the way the asset table is, by a leading slash
// and the relative path with forward slashes. The linked table can then be compared with its
// source, file by file.
std::map<std::string, std::string> web_folder_files() {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(TAVIO_WEB_DIR)) {
    if (!entry.is_regular_file()) continue;
    // Binary mode keeps the bytes as they are on disk, with no line-ending translation on any
    // platform; the content and hash comparisons need exact bytes.
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    files["/" + entry.path().lexically_relative(TAVIO_WEB_DIR).generic_string()] = content.str();
  }
  return files;
}

TEST(LinkedAssetTable, HoldsEveryFileOfTheWebFolder) {
  auto assets = embedded_assets();
  auto files = web_folder_files();
  // Guards against a wrong or nearly empty folder, for which the loop below would have little or
  // nothing to check.
  ASSERT_GE(files.size(), 5u);
  // Equal counts, together with every key being found below, mean that the table holds no entry
  // without a file behind it.
  EXPECT_EQ(assets->size(), files.size());
  for (const auto& [key, content] : files) {
    auto stored = assets->get(key);
    ASSERT_TRUE(stored.has_value()) << key;
    std::string expected = content;
    // Pages are stored after preparation, not as written, so the source goes through the same step
    // before it is compared. Other files must match byte for byte.
    if (key.ends_with(".html")) expected = prepare_page(content)->html;
    EXPECT_EQ(text(*stored), expected) << key;
  }
  for (const char* page :
       {"/index.html", "/dictation-widget.html", "/overlay.html", "/recording-toolbar.html"}) {
    EXPECT_TRUE(assets->contains(page)) << page;
  }
}

TEST(LinkedAssetTable, ListsEveryScriptFileAndEveryInlineScriptOfThePage) {
  auto assets = embedded_assets();
  auto files = web_folder_files();
  std::set<std::string> global;
  for (const auto& [key, content] : files) {
    // The hashes of script files go into a set shared by all pages, because each page is expected
    // to list every script file, whether or not it uses it.
    if (key.ends_with(".js") || key.ends_with(".mjs")) global.insert(csp_sha256_source(content));
  }
  for (const auto& [key, content] : files) {
    if (!key.ends_with(".html")) continue;
    std::set<std::string> expected = global;
    auto page = prepare_page(content);
    ASSERT_TRUE(page.has_value()) << key;
    // Inline scripts are added to this page's own copy of the set, so a hash that belongs to
    // another page's inline script makes the comparison fail.
    for (const auto& script : page->inline_scripts) expected.insert(csp_sha256_source(script));
    std::set<std::string> got;
    for (const auto& h : assets->hashes(key)) got.insert(h.value);
    EXPECT_EQ(got, expected) << key;
  }
  // The main page has its one inline script; the others have none.
  EXPECT_EQ(assets->hashes("/index.html").size(), global.size() + 1);
  // The sizes are taken from what hashes() returns and not from the sets above, in which equal
  // values would collapse into one.
  EXPECT_EQ(assets->hashes("/overlay.html").size(), global.size());
}

TEST(LinkedAssetTable, WindowPathsAreServedWithThePolicy) {
  AppContext c = make_context();
  shell::AppAssetServer server(c.shell.assets, c.shell.csp);
  auto assets = embedded_assets();
  struct Case {
    const char* path;
    const char* page;
  };
  // A path without an extension finds its ".html" page. Paths that match nothing, such as
  // "/calls/8c1f2e", get the main page with status 200, and so does "/Overlay", since the lookup
  // is case-sensitive.
  for (const auto& k : std::vector<Case>{{"/dictation-widget", "/dictation-widget.html"},
                                         {"/overlay", "/overlay.html"},
                                         {"/recording-toolbar", "/recording-toolbar.html"},
                                         {"/index.html", "/index.html"},
                                         {"/", "/index.html"},
                                         {"/calls/8c1f2e", "/index.html"},
                                         {"/Overlay", "/index.html"}}) {
    auto r = server.serve({std::string("tavio://localhost") + k.path, "GET", std::nullopt});
    EXPECT_EQ(r.status, 200) << k.path;
    // rfind with position 0 tests only the start of the text, so a parameter after "text/html",
    // such as a character set, is accepted.
    EXPECT_EQ(r.mime_type.rfind("text/html", 0), 0u) << k.path;
    EXPECT_EQ(text(r.body), text(*assets->get(k.page))) << k.path;
    // Stays empty if the header is absent, in which case the searches below find nothing and the
    // test fails.
    std::string policy;
    for (const auto& [name, value] : r.headers) {
      if (name == "Content-Security-Policy") policy = value;
    }
    EXPECT_NE(policy.find("object-src 'none'"), std::string::npos) << k.path;
    // Each hash listed for the page must reach the header that is sent, or a browser enforcing the
    // policy would not run the inline script it stands for.
    for (const auto& h : assets->hashes(k.page))
      EXPECT_NE(policy.find(h.value), std::string::npos) << k.path;
  }
  auto script = server.serve({"tavio://localhost/page.js", "GET", std::nullopt});
  EXPECT_EQ(script.status, 200);
  EXPECT_NE(script.mime_type.find("javascript"), std::string::npos);
}

// The shell built with the context, on the headless backend.
class ContextAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<shell::HeadlessBackend>();
    // The plain pointer is taken before ownership moves into the shell, because the tests read
    // window states from the backend afterwards.
    backend_ = backend.get();
    auto app = shell::Builder()
                   .invoke_handler([this](shell::Call& call) {
                     if (call.command != "get_recording_state") return false;
                     app_calls_.push_back(call.window_label);
                     call.resolve(json{{"error", nullptr}, {"result", {{"data", "Stopped"}}}});
                     return true;
                   })
                   .build(std::move(make_context().shell), std::move(backend));
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs with
    // run_ still null.
    ASSERT_TRUE(app.has_value()) << app.error().message();
    run_ = std::make_unique<shell::HeadlessRun>(std::move(*app), *backend_);
  }

  // Sends a command from the page of the given window and waits for the answer. The wait is
  // bounded, so a lost answer is recorded as a failure after ten seconds and a default reply is
  // returned, where a plain get() would block the whole run.
  shell::IpcReply call(std::string_view window, std::string cmd, json args = json::object()) {
    auto future = run_->page(window)->invoke(std::move(cmd), std::move(args));
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    return future.get();
  }

  shell::HeadlessBackend* backend_ = nullptr;
  std::vector<std::string> app_calls_;  // written on the loop thread before the answer is sent
  // Declared last and therefore destroyed first: the command handler inside it writes to
  // app_calls_ through this fixture, so that list must outlive it.
  std::unique_ptr<shell::HeadlessRun> run_;
};

TEST_F(ContextAppTest, CreatesTheFourWindowsWithOnlyMainVisible) {
  for (std::string label : {"dictation-widget", "overlay", "recording-toolbar", "main"}) {
    auto state = backend_->window_state(label);
    ASSERT_TRUE(state.has_value()) << label;
    EXPECT_EQ(state->visible, label == "main") << label;
    EXPECT_EQ(state->config.title,
              label == "overlay" ? std::string(shell::kDefaultWindowTitle) : "")
        << label;
  }
  // An unknown label gives no state, which shows that the has_value() checks above can tell a
  // created window from a missing one.
  EXPECT_FALSE(backend_->window_state("other").has_value());
}

TEST_F(ContextAppTest, AdmitsAndRefusesByWindow) {
  struct Case {
    const char* window;
    const char* cmd;
    json args;
    bool admitted;
  };
  // Several commands appear with different outcomes by window: "plugin:event|listen" is admitted
  // from the overlay but not from the recording toolbar, and "plugin:window|set_title" from main
  // but not from the dictation widget.
  const std::vector<Case> cases = {
      {"overlay", "plugin:event|listen", {{"event", "overlay-shown"}, {"handler", 1}}, true},
      {"overlay", "plugin:rpa|find_element", json::object(), false},
      {"overlay", "plugin:event|emit", {{"event", "x"}}, false},
      {"dictation-widget",
       "plugin:window|set_size",
       {{"value", {{"Logical", {{"width", 400}, {"height", 100}}}}}},
       true},
      {"dictation-widget", "plugin:window|set_title", {{"value", "x"}}, false},
      {"dictation-widget", "plugin:window|close", json::object(), false},
      {"recording-toolbar", "plugin:event|listen", {{"event", "x"}, {"handler", 1}}, false},
      {"recording-toolbar", "plugin:window|start_dragging", json::object(), false},
      {"main", "plugin:emis|connect", json::object(), false},
      {"main", "plugin:log|log", {{"level", 3}, {"message", "m"}}, false},
      {"main", "plugin:app|version", json::object(), true},
      {"main", "plugin:window|set_title", {{"value", "Tavio"}}, true},
  };
  for (const auto& c : cases) {
    auto reply = call(c.window, c.cmd, c.args);
    std::string refusal = std::string("Command ") + c.cmd + " not allowed by ACL";
    // Only the exact refusal text counts as refused. An admitted command may still fail for a
    // reason of its own, and this test does not treat that as a refusal.
    bool refused = !reply.ok && reply.body.is_json() && reply.body.json() == json(refusal);
    EXPECT_EQ(refused, !c.admitted)
        << c.cmd << " from " << c.window << ": "
        << (reply.body.is_json() ? reply.body.json().dump() : "<bytes>");
  }
  // A refused call changes nothing: the widget goes on calling what it may.
  EXPECT_TRUE(call("dictation-widget", "plugin:window|set_focus").ok);
}

TEST_F(ContextAppTest, ApplicationCommandsComeFromEveryWindow) {
  for (const char* window : {"main", "dictation-widget", "overlay", "recording-toolbar"}) {
    auto reply = call(window, "get_recording_state");
    EXPECT_TRUE(reply.ok) << window;
  }
  // Each call is answered before the next is sent, so the recorded order is the order of the loop.
  // The labels also show that the handler is told which window called.
  EXPECT_EQ(app_calls_,
            (std::vector<std::string>{"main", "dictation-widget", "overlay", "recording-toolbar"}));
}

}  // namespace
}  // namespace tavio::app::context
