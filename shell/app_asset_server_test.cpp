// Serving the application's pages: fallbacks, content types and the security policy.

#include "shell/app_asset_server.h"

#include <gtest/gtest.h>

#include <chrono>

#include "shell/testing_support/map_assets.h"
#include "testing/time_bounds.h"

namespace tavio::shell {
namespace {

// Keys start with a slash because resolve() puts one before each name it looks up. Nothing is
// stored under "/calls", which lets the tests reach the root page fallback.
std::shared_ptr<test::MapAssets> table() {
  auto t = std::make_shared<test::MapAssets>();
  t->files = {{"/index.html", "root"},
              {"/overlay.html", "overlay"},
              {"/settings/index.html", "settings"},
              {"/_next/static/chunks/app.js", "js"},
              {"/assets/beep.mp3", "mp3"}};
  return t;
}

AssetRequest req(std::string url, std::optional<std::string> range = std::nullopt) {
  AssetRequest r;
  r.url = std::move(url);
  r.range = std::move(range);
  return r;
}

std::string body(const AssetResponse& r) { return std::string(r.body.begin(), r.body.end()); }

// An absent header reads as an empty string. That is enough for the policy, since serve() leaves
// the header out when its text is empty.
std::string header(const AssetResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "";
}

TEST(AppAssets, PathsFallBackToPagesAndFinallyTheRootPage) {
  AppAssetServer server(table(), {});
  struct Case {
    const char* path;
    const char* key;
  };
  // The rows stop at different candidates: "/overlay" is found as "/overlay.html", "/settings"
  // only at "/settings/index.html", and "/calls/8c1f2" at none but the root page. "/Overlay" shows
  // that case matters: it must not match the overlay page.
  for (const auto& c :
       std::vector<Case>{{"/overlay", "/overlay.html"},
                         {"/overlay.html", "/overlay.html"},
                         {"/overlay/", "/overlay.html"},
                         {"/", "/index.html"},
                         {"", "/index.html"},
                         {"/settings", "/settings/index.html"},
                         {"/calls/8c1f2", "/index.html"},
                         {"/Overlay", "/index.html"},
                         {"/_next/static/chunks/app.js", "/_next/static/chunks/app.js"}}) {
    auto found = server.resolve(c.path);
    ASSERT_TRUE(found) << c.path;
    EXPECT_EQ(found->first, c.key) << c.path;
  }
  // An empty table lacks even "/index.html", so the last candidate misses too and serve() answers
  // 404.
  EXPECT_FALSE(AppAssetServer(std::make_shared<test::MapAssets>(), {}).resolve("/x"));
  auto missing =
      AppAssetServer(std::make_shared<test::MapAssets>(), {}).serve(req("tavio://localhost/x"));
  EXPECT_EQ(missing.status, 404);
}

TEST(AppAssets, ManyLeadingSlashesCostLinearTime) {
  AppAssetServer server(table(), {});
  std::string path(2'000'000, '/');
  path += "overlay";
  auto start = tavio::testing::thread_cpu_time();
  auto found = server.resolve(path);
  auto took = tavio::testing::thread_cpu_time() - start;
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, "/overlay.html");
  // Removing them one by one took about 20 s here, without sanitizers.
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(server.resolve(std::string(1000, '/'))->first, "/index.html");
}

TEST(AppAssets, ContentTypesFollowTheServedFile) {
  AppAssetServer server(table(), {});
  struct Case {
    const char* url;
    const char* type;
    const char* body;
  };
  // The query and fragment must be gone before the lookup, or "/overlay?x=1#f" would fall back to
  // the root page. The last row decodes to "/calls/[id]", matches no file and so takes body and
  // type from "/index.html".
  for (const auto& c :
       std::vector<Case>{{"tavio://localhost/overlay?x=1#f", "text/html", "overlay"},
                         {"tavio://localhost/_next/static/chunks/app.js", "text/javascript", "js"},
                         {"tavio://localhost/assets/beep.mp3", "audio/mpeg", "mp3"},
                         {"tavio://localhost/calls/%5Bid%5D", "text/html", "root"}}) {
    auto r = server.serve(req(c.url));
    EXPECT_EQ(r.status, 200) << c.url;
    EXPECT_EQ(r.mime_type, c.type) << c.url;
    EXPECT_EQ(body(r), c.body) << c.url;
  }
}

TEST(AppAssets, PagesGetThePolicyWithFreshNoncesAndTheirHashes) {
  auto t = table();
  // Two script places and one style place: scripts are filled first, so the counter below gives
  // them n1 and n2 and the style n3.
  t->files["/index.html"] = std::string("<script nonce=\"") + std::string(kScriptNoncePlaceholder) +
                            "\" src=\"https://x\"></script><script nonce=\"" +
                            std::string(kScriptNoncePlaceholder) +
                            "\" src=\"https://y\"></script><style nonce=\"" +
                            std::string(kStyleNoncePlaceholder) + "\"></style>";
  t->global = {{CspHashKind::script, "'sha256-global'"}};
  t->pages["/index.html"] = {{CspHashKind::script, "'sha256-page'"}};
  // script-src lacks 'self' and must gain it after its own sources; style-src has it and must not
  // get it twice.
  CspPolicy policy{{{"default-src", {"'self'"}},
                    {"script-src", {"'unsafe-inline'", "https://cdn.example"}},
                    {"style-src", {"'self'", "'unsafe-inline'"}}}};
  int counter = 0;
  AppAssetServer server(t, policy, [&] { return "n" + std::to_string(++counter); });

  auto first = server.serve(req("tavio://localhost/"));
  EXPECT_EQ(body(first).find(kScriptNoncePlaceholder), std::string::npos);
  EXPECT_NE(body(first).find("nonce=\"n1\""), std::string::npos);
  EXPECT_NE(body(first).find("nonce=\"n2\""), std::string::npos);
  EXPECT_NE(body(first).find("nonce=\"n3\""), std::string::npos);
  // Added sources follow in a fixed order: 'self', nonces, hashes. Both hashes are of the script
  // kind, so style-src gets none.
  EXPECT_EQ(header(first, "Content-Security-Policy"),
            "default-src 'self'; "
            "script-src 'unsafe-inline' https://cdn.example 'self' 'nonce-n1' 'nonce-n2' "
            "'sha256-global' 'sha256-page'; "
            "style-src 'self' 'unsafe-inline' 'nonce-n3'");

  // Same stored page, second load: the counter goes on at n4, so a nonce kept from the first load
  // would show here.
  auto second = server.serve(req("tavio://localhost/index.html"));
  EXPECT_NE(body(second).find("nonce=\"n4\""), std::string::npos);

  // Non-pages carry no policy; pages without nonces still get the hashes.
  EXPECT_EQ(header(server.serve(req("tavio://localhost/_next/static/chunks/app.js")),
                   "Content-Security-Policy"),
            "");
  // The overlay has no placeholders and no hash of its own, so script-src gains 'self' and the
  // global hash, while style-src, with nothing to add, stays as configured.
  EXPECT_EQ(
      header(server.serve(req("tavio://localhost/overlay")), "Content-Security-Policy"),
      "default-src 'self'; script-src 'unsafe-inline' https://cdn.example 'self' 'sha256-global'; "
      "style-src 'self' 'unsafe-inline'");
}

TEST(AppAssets, RealNoncesDifferEveryTime) {
  auto a = AppAssetServer::random_nonce();
  auto b = AppAssetServer::random_nonce();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

TEST(CspHeader, AddsTheScriptDirectiveWhenThePolicyHasNone) {
  CspPolicy policy{{{"default-src", {"'self'"}}}};
  // One script nonce creates script-src behind default-src, with 'self' first. With nothing to add
  // it must not appear, so default-src goes on governing scripts.
  EXPECT_EQ(csp_header(policy, {"n"}, {}, {}), "default-src 'self'; script-src 'self' 'nonce-n'");
  EXPECT_EQ(csp_header(policy, {}, {}, {}), "default-src 'self'");
}

}  // namespace
}  // namespace tavio::shell
