// A table built from files reads back byte for byte, refuses what it does not hold, carries
// the script hashes the policy needs, and serves pages through the shell with fresh nonces.

#include "app/context/asset_table/embedded_assets.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <regex>
#include <set>

#include "app/context/asset_table/csp_hash.h"
#include "app/context/asset_table/table_builder.h"
#include "shell/app_asset_server.h"

namespace tavio::app::context {
namespace {

std::string text(const shell::AssetBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The fixed seed gives the same bytes on every run, so a failure can be repeated.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

// Strips the hashes down to their texts and checks on the way that each one is meant for scripts.
std::vector<std::string> values(const std::vector<shell::CspHash>& hashes) {
  std::vector<std::string> out;
  for (const auto& h : hashes) {
    EXPECT_EQ(h.kind, shell::CspHashKind::script);
    out.push_back(h.value);
  }
  return out;
}

// Holds two external scripts, one inline style and one inline script, so the tests below expect
// two script placeholders, one style placeholder and one hash of its own.
const std::string kPage =
    "<!doctype html><script src=\"https://cdn.example/x.js\"></script><style>p{}</style>"
    "<script>boot()</script><script src=\"https://cdn.example/y.js\"></script>";

// Later tests repeat these script texts to compute the hashes they expect, so a change to a script
// here must be made there too.
std::vector<SourceFile> sample_files() {
  return {{"/index.html", "<!doctype html><script>start()</script><script>{\"state\":1}</script>"},
          {"/overlay.html", kPage},
          {"/app.js", "console.log('app')"},
          {"/pdf.worker.min.mjs", "export {}"},
          {"/style.css", "p { color: red }"},
          {"/media/noise.bin", random_bytes(50'000, 1)},     // incompressible: many 4 KiB rounds
          {"/media/zeros.bin", std::string(300'000, '\0')},  // expands far beyond its stream
          {"/empty.txt", ""},
          {"/calls/[id].html", "<p>call</p>"},
          {"/caf\xc3\xa9/men\xc3\xbc.svg", "<svg/>"}};
}

// Builds the sample table anew for each test and reads it through EmbeddedAssets.
class BuiltTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TableBuildOptions fast;
    // Quality affects how hard the compressor works, not what the stream decodes to, so a lower
    // one only shortens the test.
    fast.brotli_quality = 5;
    auto built = build_asset_table(sample_files(), fast);
    // A fatal failure here keeps the test body from running, so the tests can use assets_ without
    // checking it.
    ASSERT_TRUE(built.has_value()) << built.error();
    table_ = std::move(*built);
    assets_ = std::make_unique<EmbeddedAssets>(table_.view());
  }

  // Declared before assets_ and therefore destroyed after it, because assets_ reads through a view
  // of this table.
  BuiltTable table_;
  std::unique_ptr<EmbeddedAssets> assets_;
};

TEST_F(BuiltTableTest, EveryFileReadsBackExactly) {
  for (const auto& file : sample_files()) {
    auto got = assets_->get(file.key);
    ASSERT_TRUE(got.has_value()) << file.key;
    // The stored overlay page has gained nonce attributes and no longer equals its source.
    // /index.html has only inline scripts, gains nothing and is still compared.
    if (file.key == "/overlay.html") continue;  // prepared: compared below
    EXPECT_EQ(text(*got), file.content) << file.key;
  }
  EXPECT_EQ(assets_->size(), sample_files().size());
}

// Lookup here is exact: no case folding, no added ".html" and no dropped slash. Fallbacks belong
// to the shell and are tested further down.
TEST_F(BuiltTableTest, KeysThatAreNotStoredFindNothing) {
  using namespace std::literals;
  // The sv suffix keeps the zero byte, so the last key is 8 bytes long. As a plain C string it
  // would stop at 7 and find /app.js.
  for (std::string_view key :
       {"/Index.html"sv, "/INDEX.HTML"sv, "index.html"sv, "/index.html/"sv, "/index.htm"sv,
        "/overlay"sv, "/"sv, ""sv, "/media"sv, "/caf\xc3\xa9/MEN\xc3\x9c.svg"sv, "/app.js\0"sv}) {
    EXPECT_FALSE(assets_->get(key).has_value()) << key;
    EXPECT_FALSE(assets_->contains(key)) << key;
  }
}

TEST_F(BuiltTableTest, PagesCarryPlaceholdersForEveryExternalScriptAndStyle) {
  auto page = text(*assets_->get("/overlay.html"));
  auto count = [&](std::string_view needle) {
    std::size_t n = 0;
    for (auto at = page.find(needle); at != std::string::npos; at = page.find(needle, at + 1)) ++n;
    return n;
  };
  // The inline boot() script gets no placeholder, since its hash is what admits it.
  EXPECT_EQ(count(shell::kScriptNoncePlaceholder), 2u);
  EXPECT_EQ(count(shell::kStyleNoncePlaceholder), 1u);
}

TEST_F(BuiltTableTest, HashesAreTheScriptFilesPlusThePagesOwnInlineScripts) {
  std::vector<std::string> global = {csp_sha256_source("console.log('app')"),
                                     csp_sha256_source("export {}")};
  // The order among the global hashes is not part of what is tested, so both sides are sorted
  // before comparing.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // A stored file that is no page, a key that is not stored and a page without scripts all give
  // just the global hashes.
  EXPECT_EQ(sorted(values(assets_->hashes("/style.css"))), sorted(global));
  EXPECT_EQ(sorted(values(assets_->hashes("/nope.html"))), sorted(global));
  EXPECT_EQ(sorted(values(assets_->hashes("/calls/[id].html"))), sorted(global));

  auto index = values(assets_->hashes("/index.html"));
  // Two global hashes plus two of the page's own, since its JSON data script counts as well.
  ASSERT_EQ(index.size(), 4u);
  // The page's own, in document order, after the global ones.
  EXPECT_EQ(index[2], csp_sha256_source("start()"));
  EXPECT_EQ(index[3], csp_sha256_source("{\"state\":1}"));
  // External scripts add no hash, so boot() is the page's only own entry and comes last.
  EXPECT_EQ(values(assets_->hashes("/overlay.html")).back(), csp_sha256_source("boot()"));
}

TEST(CspHash, IsTheBase64Sha256InQuotes) {
  // SHA-256 of "" and of "abc", as every CSP engine computes them.
  EXPECT_EQ(csp_sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(csp_sha256_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // 8 characters of prefix, 44 of Base64 and the closing quote make 53.
  EXPECT_EQ(csp_sha256_source("abc").size(), 53u);
}

TEST(BrotliDecompress, DamagedStreamsGiveNothing) {
  // The random half hardly compresses, so the stream spans several 4096-byte input slices instead
  // of ending in the first.
  auto built = build_asset_table({{"/a.txt", random_bytes(20'000, 2) + std::string(20'000, 'a')}});
  ASSERT_TRUE(built.has_value());
  const AssetEntry& entry = built->asset_entries.at(0);
  std::vector<std::uint8_t> stream(
      built->blob.begin() + static_cast<std::ptrdiff_t>(entry.value_offset),
      built->blob.begin() + static_cast<std::ptrdiff_t>(entry.value_offset + entry.value_length));
  // The untouched copy must decode, or the failures below would prove nothing about the damage.
  ASSERT_TRUE(brotli_decompress(stream).has_value());

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  // With no input at all the decoder asks for more and there is none, which counts as truncated.
  cases.push_back({"empty", {}});
  cases.push_back({"truncated", {stream.begin(), stream.end() - 5}});
  auto trailing = stream;
  // The decoder reports success before this byte, so it is the count of consumed bytes that gives
  // it away.
  trailing.push_back(0);
  cases.push_back({"trailing byte", trailing});
  cases.push_back({"garbage", std::vector<std::uint8_t>(64, 0xff)});
  for (const auto& c : cases) EXPECT_FALSE(brotli_decompress(c.bytes).has_value()) << c.name;
}

TEST(BuiltTable, DamagedEntryIsTreatedAsMissing) {
  auto built = build_asset_table({{"/a.txt", "hello hello hello"}, {"/b.txt", "world"}});
  ASSERT_TRUE(built.has_value());
  // Break /a.txt's stream in place; /b.txt still reads.
  AssetEntry a = built->asset_entries[0];
  AssetEntry b = built->asset_entries[1];
  // Entries need not stand in the order the files were given, so the stored key tells which of the
  // two belongs to /a.txt.
  std::string_view first_key(reinterpret_cast<const char*>(built->blob.data() + a.key_offset),
                             a.key_length);
  const AssetEntry& broken = first_key == "/a.txt" ? a : b;
  // Only the value bytes are overwritten. The key still matches, so the lookup succeeds and it is
  // the decoder that refuses.
  for (std::uint64_t i = 0; i < broken.value_length; ++i)
    built->blob[broken.value_offset + i] = 0xff;
  EmbeddedAssets assets(built->view());
  EXPECT_FALSE(assets.get("/a.txt").has_value());
  EXPECT_EQ(text(*assets.get("/b.txt")), "world");
}

// In turn: no leading slash, an empty segment, "..", ".", a trailing slash, a backslash and a
// control character.
TEST(BuiltTable, RefusesKeysThatAreNotPathsBelowTheFolder) {
  for (const char* key :
       {"index.html", "/a//b.js", "/../x.js", "/./x.js", "/a/", "/a\\b.js", "/a\nb.js"}) {
    EXPECT_FALSE(build_asset_table({{key, "x"}}).has_value()) << key;
  }
  // The same key twice is refused as well, even though the contents differ.
  EXPECT_FALSE(build_asset_table({{"/a.js", "x"}, {"/a.js", "y"}}).has_value());
}

// Serving through the shell: fallbacks and a policy with fresh nonces on every load.
class ServedTableTest : public BuiltTableTest {
 protected:
  // Runs one GET through a server made for this call alone, so no state carries over between
  // requests.
  shell::AssetResponse serve(const std::string& path) {
    auto source =
        std::shared_ptr<const shell::AssetSource>(assets_.get(), [](const shell::AssetSource*) {});
    // The policy names no style-src, yet the nonce test below expects one in the header for the
    // page's style element.
    shell::CspPolicy policy;
    policy.directives = {{"default-src", {"'self'"}},
                         {"script-src", {"'self'", "'unsafe-inline'"}}};
    shell::AppAssetServer server(source, policy);
    return server.serve({"tavio://localhost" + path, "GET", std::nullopt});
  }

  // Gives an empty string when the header is absent; the name must match in case.
  static std::string header(const shell::AssetResponse& r, std::string_view name) {
    for (const auto& [k, v] : r.headers) {
      if (k == name) return v;
    }
    return {};
  }
};

// An exact file wins, then the path with ".html" added, then the root page. So /calls/1234 gets
// /index.html, not the [id] page, and /Style.css falls back because of its capital letter.
TEST_F(ServedTableTest, PathsFallBackToPagesAndTheRootPage) {
  struct Case {
    std::string path;
    std::string served_from;
  };
  for (const auto& c : std::vector<Case>{{"/overlay", "/overlay.html"},
                                         {"/overlay.html", "/overlay.html"},
                                         {"/", "/index.html"},
                                         {"", "/index.html"},
                                         {"/calls/1234", "/index.html"},
                                         {"/calls/[id]", "/calls/[id].html"},
                                         {"/style.css", "/style.css"},
                                         {"/Style.css", "/index.html"}}) {
    auto r = serve(c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    std::string expected = text(*assets_->get(c.served_from));
    if (c.served_from.ends_with(".html")) {
      // Placeholders are replaced; compare what precedes the first one.
      auto cut = expected.find("__TAVIO_");
      // A page without placeholders leaves cut at npos, and substr then keeps all of it, so
      // /index.html is compared in full.
      expected = expected.substr(0, cut);
      EXPECT_EQ(text(r.body).substr(0, expected.size()), expected) << c.path;
    } else {
      EXPECT_EQ(text(r.body), expected) << c.path;
    }
  }
}

TEST_F(ServedTableTest, EveryLoadGetsFreshNoncesListedInThePolicy) {
  // Directive name -> its sources, from the header.
  auto directives = [](const std::string& policy) {
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    while (start < policy.size()) {
      std::size_t end = policy.find("; ", start);
      std::string d =
          policy.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // The value keeps the directive's name in front, which the prefix check on script-src below
      // relies on.
      out[d.substr(0, d.find(' '))] = d;
      if (end == std::string::npos) break;
      start = end + 2;
    }
    return out;
  };
  // Lives outside the loop, so a nonce repeated within one page or between the two loads fails the
  // insert.
  std::set<std::string> seen;
  for (int load = 0; load < 2; ++load) {
    auto r = serve("/overlay");
    std::string body = text(r.body);
    EXPECT_EQ(body.find("__TAVIO_"), std::string::npos) << "placeholder left in the page";
    auto policy = directives(header(r, "Content-Security-Policy"));
    std::regex nonce_attr("<(script|style)[^>]*nonce=\"([0-9a-f]+)\"");
    int found = 0;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), nonce_attr);
         it != std::sregex_iterator(); ++it) {
      std::string element = (*it)[1];
      std::string nonce = (*it)[2];
      // 32 hex digits stand for 16 bytes, or 128 bits.
      EXPECT_GE(nonce.size(), 32u);
      EXPECT_TRUE(seen.insert(nonce).second) << "nonce reused: " << nonce;
      // A script's nonce has to appear in script-src and a style's in style-src; the element name
      // picks the directive.
      EXPECT_NE(policy[element + "-src"].find("'nonce-" + nonce + "'"), std::string::npos)
          << element;
      ++found;
    }
    EXPECT_EQ(found, 3);  // two external scripts and one style element
    // Both kinds of hash must reach the header: the page's own inline script and a script file
    // valid on every page.
    EXPECT_NE(policy["script-src"].find(csp_sha256_source("boot()")), std::string::npos);
    EXPECT_NE(policy["script-src"].find(csp_sha256_source("console.log('app')")),
              std::string::npos);
    // rfind from position 0 is a prefix test: the configured sources stay first and in order, and
    // the added ones follow.
    EXPECT_EQ(policy["script-src"].rfind("script-src 'self' 'unsafe-inline' ", 0), 0u)
        << policy["script-src"];
  }
  // Three nonces on each of two loads, all different.
  EXPECT_EQ(seen.size(), 6u);
}

}  // namespace
}  // namespace tavio::app::context
