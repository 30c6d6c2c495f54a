// The whole shell on the GTK backend: a real WebKitGTK page served from an asset table calls
// a plugin command and gets the answer, receives an event, is refused an ungranted plugin
// command and an asset file outside the scope, and an inline script the policy does not list
// does not run.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/plugin.h"
#include "testing/temp_home.h"

namespace tavio::shell::gtk {
namespace {

using nlohmann::json;

// In-memory asset table keyed by absolute path, such as "/index.html". Script hashes come in two
// sets: those in global apply to every key, those in pages to one key.
class MemoryAssets final : public AssetSource {
 public:
  std::map<std::string, std::string> files;
  std::vector<CspHash> global;
  std::map<std::string, std::vector<CspHash>> pages;

  std::optional<AssetBytes> get(std::string_view key) const override {
    auto it = files.find(std::string(key));
    if (it == files.end()) return std::nullopt;
    return AssetBytes(it->second.begin(), it->second.end());
  }
  std::vector<CspHash> hashes(std::string_view key) const override {
    // The global hashes come first, then the page's own; a key without an entry in pages gets just
    // the global ones.
    auto out = global;
    if (auto it = pages.find(std::string(key)); it != pages.end()) {
      out.insert(out.end(), it->second.begin(), it->second.end());
    }
    return out;
  }
};

// Builds a policy source for an inline script. The digest covers the exact bytes, so the text must
// equal the content of the script element down to the last space.
std::string sha256_source(const std::string& text) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()),
                    static_cast<gssize>(text.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* b64 = g_base64_encode(digest, length);
  // The single quotes are part of the source expression in a policy.
  std::string out = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  return out;
}

std::string asset_url(const std::filesystem::path& path) {
  // With no reserved characters allowed, slashes are escaped too: "/tmp/a.txt" becomes
  // "%2Ftmp%2Fa.txt", so the whole file path travels as one segment of the URL.
  gchar* escaped = g_uri_escape_string(path.c_str(), nullptr, FALSE);
  std::string url = std::string("asset://localhost/") + escaped;
  g_free(escaped);
  return url;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // page can ask for it.
  std::ofstream(path) << text;
}

// Two scripts that differ only in the key they report. The page contains both, but just this one
// has its hash in the asset table, so the reports show which of them ran.
constexpr const char* kListedInline = "__TAVIO__.invoke('report', {listed_inline: true});";
constexpr const char* kUnlistedInline = "__TAVIO__.invoke('report', {unlisted_inline: true});";

// Each step awaits its report before the next begins, so reports arrive in script order.
// "listening" is sent last, after listen() has resolved, which is the test's signal that events
// can be emitted. Any unexpected exception ends up as an "error" report, which stops the run
// early.
constexpr const char* kAppScript = R"JS(
(async () => {
  const t = window.__TAVIO__;
  const report = (value) => t.invoke('report', value);
  await report({hello: await t.invoke('plugin:greeter|hello', {name: 'Ada'})});
  try {
    await t.invoke('plugin:vault|open', {});
    await report({vault: 'answered'});
  } catch (e) {
    await report({vault: e});
  }
  const urls = await t.invoke('asset_urls');
  const inside = await fetch(urls.inside);
  await report({inside: inside.status, text: await inside.text()});
  const part = await fetch(urls.inside, {headers: {Range: 'bytes=2-10'}});
  await report({range: part.status, text: await part.text()});
  try {
    const outside = await fetch(urls.outside);
    await report({outside: outside.status});
  } catch (e) {
    await report({outside: 'failed'});
  }
  await t.listen('tick', (e) => report({tick: e.payload}));
  await report({listening: true});
})().catch((e) => window.__TAVIO__.invoke('report', {error: String(e)}));
)JS";

TEST(GtkApp, PageFromTheAssetTableTalksToTheCoreWithinItsGrantsAndScope) {
  tavio::testing::TempHome home;
  auto made = make_gtk_backend();
  // A machine without a display skips the test instead of failing it.
  if (!made) GTEST_SKIP() << made.error().message();

  const auto data = home.data_home() / "Tavio_data";
  write_file(data / "inside.txt", "a recording's neighbour");
  // Sits beside Tavio_data rather than in it, so the scope pattern below does not cover it.
  write_file(home.data_home() / "outside.txt", "not for pages");

  auto assets = std::make_shared<MemoryAssets>();
  assets->files["/index.html"] =
      std::string("<!doctype html><html><head><script src=\"/app.js\"></script><script>") +
      kListedInline + "</script><script>" + kUnlistedInline + "</script></head></html>";
  assets->files["/app.js"] = kAppScript;
  assets->global = {{CspHashKind::script, sha256_source(kAppScript)}};
  assets->pages["/index.html"] = {{CspHashKind::script, sha256_source(kListedInline)}};

  Context context;
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.size = {640, 480};
  context.windows = {main};
  // Browsers ignore 'unsafe-inline' once script-src also holds a hash. The hashes from the asset
  // table therefore decide which inline script runs. The asset: entry in connect-src is what lets
  // the page's fetch() calls leave for the other scheme.
  context.csp.directives = {{"default-src", {"'self'"}},
                            {"script-src", {"'self'", "'unsafe-inline'"}},
                            {"connect-src", {"'self'", "asset:"}}};
  context.assets = assets;
  context.asset_scope = {"$LOCALDATA/Tavio_data/**"};
  // vault|open is left out on purpose of the refusal check. The listen and unlisten commands of
  // the event plugin need grants like any other plugin command, while report and asset_urls go to
  // the application's own handler and are listed nowhere.
  context.access = std::make_shared<GrantListAccess>(
      std::vector<GrantListAccess::Grant>{{"plugin:greeter|hello", "main"},
                                          {"plugin:event|listen", "main"},
                                          {"plugin:event|unlisten", "main"}});

  std::vector<json> reports;
  // Returns the first report that has the key, or JSON null, which is why the checks below compare
  // with nullptr.
  auto has = [&](const std::string& key) -> json {
    for (const auto& r : reports) {
      if (r.contains(key)) return r;
    }
    return nullptr;
  };

  auto app = Builder()
                 .plugin(PluginBuilder("greeter")
                             .command("hello",
                                      [](Call call) {
                                        auto name = call.arg<std::string>("name");
                                        if (!name) return (void)call.reject(name.error());
                                        call.resolve("Hello, " + *name);
                                      })
                             .build())
                 .plugin(PluginBuilder("vault")
                             .command("open", [](Call call) { call.resolve("the vault"); })
                             .build())
                 .invoke_handler([&](Call& call) {
                   if (call.command == "asset_urls") {
                     call.resolve({{"inside", asset_url(data / "inside.txt")},
                                   {"outside", asset_url(home.data_home() / "outside.txt")}});
                     return true;
                   }
                   if (call.command != "report") return false;
                   reports.push_back(call.body.json());
                   // The page's listener is registered by the time this report arrives, so neither
                   // tick can be missed.
                   if (reports.back().contains("listening")) {
                     (void)call.app.emit("tick", {{"n", 1}});
                     (void)call.app.emit("tick", {{"n", 2}});
                   }
                   call.resolve(nullptr);
                   return true;
                 })
                 .setup([&](const AppHandle& app) -> SetupResult {
                   // Ends the run once the page has seen both events, or at the deadline.
                   struct Watch {
                     // Lives on the heap because the timer outlasts this setup callback; the
                     // timer's destroy function deletes it.
                     AppHandle app;
                     std::function<bool()> done;
                     std::chrono::steady_clock::time_point deadline;
                   };
                   auto* watch =
                       new Watch{app,
                                 [&] {
                                   int ticks = 0;
                                   // contains() adds 0 or 1, so this counts the tick reports.
                                   for (const auto& r : reports) ticks += r.contains("tick");
                                   // An "error" report also ends the run, so a broken script does
                                   // not wait for the 30 second deadline.
                                   return ticks == 2 || has("error") != nullptr;
                                 },
                                 std::chrono::steady_clock::now() + std::chrono::seconds(30)};
                   g_timeout_add_full(
                       G_PRIORITY_DEFAULT, 20,
                       [](gpointer p) -> gboolean {
                         auto* w = static_cast<Watch*>(p);
                         if (!w->done() && std::chrono::steady_clock::now() < w->deadline) {
                           return G_SOURCE_CONTINUE;
                         }
                         // The deadline exits with 0 as well, so run() returning 0 does not show
                         // that the page finished; the report checks below do.
                         w->app.exit(0);
                         return G_SOURCE_REMOVE;
                       },
                       watch, [](gpointer p) { delete static_cast<Watch*>(p); });
                   return {};
                 })
                 .build(std::move(context), std::move(*made));
  ASSERT_TRUE(app.has_value()) << app.error().message();
  EXPECT_EQ(app->run(), 0);

  EXPECT_EQ(has("error"), nullptr) << json(reports).dump();
  EXPECT_EQ(has("hello"), json({{"hello", "Hello, Ada"}}));
  // The message comes from the access check; had the vault handler been reached, the report would
  // read "answered".
  EXPECT_EQ(has("vault"), json({{"vault", "Command plugin:vault|open not allowed by ACL"}}));
  EXPECT_EQ(has("inside"), json({{"inside", 200}, {"text", "a recording's neighbour"}}));
  // Media elements read local files in ranges.
  EXPECT_EQ(has("range"), json({{"range", 206}, {"text", "recording"}}));
  json outside = has("outside");
  // Needed before the lookup: indexing a null json with a key inserts a null value, which differs
  // from 200 and would let the next check pass without any report.
  ASSERT_NE(outside, nullptr);
  // The page reports either "failed" or a status, and both count as refused as long as the status
  // is not 200.
  EXPECT_NE(outside["outside"], 200) << outside.dump();
  std::vector<json> ticks;
  // has() returns only the first match, so the ticks are gathered here to check their order too.
  for (const auto& r : reports) {
    if (r.contains("tick")) ticks.push_back(r["tick"]);
  }
  EXPECT_EQ(ticks, (std::vector<json>{{{"n", 1}}, {{"n", 2}}}));
  EXPECT_NE(has("listed_inline"), nullptr);
  EXPECT_EQ(has("unlisted_inline"), nullptr);
}

}  // namespace
}  // namespace tavio::shell::gtk
