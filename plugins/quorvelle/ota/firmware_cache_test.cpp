/*
 * Checks how firmware images are accepted, downloaded, cached and refused, using real files in a
 * temporary folder and a scripted HTTP server on this machine. One fixture loads local files; the
 * other runs the cache against an https server whose CA file is named in the environment while the
 * test lasts. Both block on the coroutine, so a test reads as plain steps. The download tests
 * script an answer, fetch, and then compare the result with the requests the server saw and the
 * files left in the cache folder, which together tell a cache hit from a download. The last test
 * covers the settings read from the environment.
 */
#include "plugins/quorvelle/ota/firmware_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "testing/local_http_server.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace tavio::quorvelle::ota {
namespace {

using testing::LocalHttpServer;
using testing::ScriptedResponse;
namespace fs = std::filesystem;

// Every failure is of kind FirmwareDownloadFailed, so a local file that was never downloaded
// carries this prefix too.
constexpr std::string_view kPrefix = "firmware download failed: ";

// Names of files and folders at any depth, relative to the folder, sorted because directory
// iteration has no fixed order. A folder that does not exist yields an empty list instead of an
// exception.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    names.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class FirmwareFileTest : public ::testing::Test {
 protected:
  ImageResult load(const fs::path& path) { return rt_.block_on(load_firmware_file(path.string())); }

  runtime::Runtime rt_;
  testing::TempDir dir_;
};

// The checks run in a fixed order: extension, length on disk, reading, emptiness. What follows the
// last dot counts, in any case, and a name whose only dot leads has no extension, which is why
// ".bin" itself is refused.
TEST_F(FirmwareFileTest, AcceptsOnlyNonEmptyBinFilesUpToTheLimit) {
  struct Case {
    std::string name;
    std::optional<std::size_t> size;  // none: the file is not there
    std::string error;                // empty: accepted
  };
  // One byte over the limit of 10,485,760; the length on disk is enough to refuse the file before
  // it is read.
  const std::string too_large = "firmware file too large: 10485761 bytes (max 10485760)";
  const std::vector<Case> cases = {
      {"firmware.bin", 20, ""},
      {"firmware.BIN", 20, ""},
      {"firmware.Bin", 20, ""},
      {"exact.bin", kMaxFirmwareSize, ""},
      {"over.bin", kMaxFirmwareSize + 1, too_large},
      {"empty.bin", 0, "firmware file is empty"},
      {"firmware.bin.bak", 20, "invalid file extension: expected .bin, got .bak"},
      {"firmware.bin2", 20, "invalid file extension: expected .bin, got .bin2"},
      {"firmware", 20, "invalid file extension: expected .bin, got ."},
      {".bin", 20, "invalid file extension: expected .bin, got ."},
      // The extension is judged before the file is looked for.
      {"missing.txt", std::nullopt, "invalid file extension: expected .bin, got .txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir_ / c.name;
    if (c.size) dir_.write_file(c.name, std::string(*c.size, '\x5a'));
    auto image = load(path);
    if (c.error.empty()) {
      ASSERT_TRUE(image) << image.error().display();
      EXPECT_EQ(image->size, *c.size);
      EXPECT_EQ(image->bytes.size(), *c.size);
      EXPECT_EQ(image->path, path);
    } else {
      ASSERT_FALSE(image);
      EXPECT_EQ(image.error().kind(), QuorvelleError::Kind::FirmwareDownloadFailed);
      EXPECT_EQ(image.error().display(), std::string(kPrefix) + c.error);
    }
  }
}

// Both names pass the extension check. A failed length query is not reported by itself, so the
// error comes from the read that follows. The comparison stops at the colon because the reason
// after it is the system's wording.
TEST_F(FirmwareFileTest, ReadFailuresNameTheFileAndTheSystemsReason) {
  fs::create_directory(dir_ / "folder.bin");
  for (const auto* name : {"missing.bin", "folder.bin"}) {
    SCOPED_TRACE(name);
    auto image = load(dir_ / name);
    ASSERT_FALSE(image);
    const auto text = image.error().display();
    EXPECT_TRUE(text.starts_with(std::string(kPrefix) + "failed to read firmware file " +
                                 (dir_ / name).string() + ": "))
        << text;
  }
}

class FirmwareDownloadTest : public ::testing::Test {
 protected:
  // The server comes up before trust_ is built, as its CA file's path is what the variable is set
  // to. The member order below ensures this: server_ must stay declared ahead of trust_.
  FirmwareDownloadTest()
      : server_(LocalHttpServer::Scheme::https),
        trust_("TAVIO_API_CA_FILE", server_.ca_file().string()) {
    // Not created here, so a fetch has to make both levels itself, and a test can see whether it
    // got that far.
    settings_.cache_dir = dir_ / "local" / "firmware";
    settings_.download_timeout = std::chrono::seconds(10);
  }

  // The default model and version yield quorvelle_v2.1.0.bin, the default name in cache_file();
  // change them together.
  ImageResult fetch(std::string url, std::string model = "quorvelle",
                    std::string version = "2.1.0") {
    return rt_.block_on(
        get_or_download_firmware(settings_, std::move(url), std::move(model), std::move(version)));
  }
  fs::path cache_file(std::string_view name = "quorvelle_v2.1.0.bin") const {
    return *settings_.cache_dir / name;
  }
  // An entry that is not there reads as an empty string, the same as an empty one.
  std::string cached_content() const {
    std::ifstream in(cache_file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  runtime::Runtime rt_;
  testing::TempDir dir_;
  LocalHttpServer server_;
  testing::ScopedEnv trust_;
  FirmwareCacheSettings settings_;
};

TEST_F(FirmwareDownloadTest, DownloadsOnceThenServesTheCacheWithoutARequest) {
  server_.on("GET", "/fw.bin", ScriptedResponse::text("IMAGE-BYTES"));
  auto first = fetch(server_.url("/fw.bin"));
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(std::string(first->bytes.begin(), first->bytes.end()), "IMAGE-BYTES");
  EXPECT_EQ(first->path, cache_file());
  EXPECT_EQ(cached_content(), "IMAGE-BYTES");
  // Only the cache entry is left: the download's temporary file was renamed.
  EXPECT_EQ(listing(*settings_.cache_dir),
            (std::vector<std::string>{".download", "quorvelle_v2.1.0.bin"}));

  // The server now has another body, so getting the first one again, with the request count still
  // at 1, shows that the cache answered.
  server_.on("GET", "/fw.bin", ScriptedResponse::text("OTHER"));
  auto second = fetch(server_.url("/fw.bin"));
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(std::string(second->bytes.begin(), second->bytes.end()), "IMAGE-BYTES");
  EXPECT_EQ(server_.requests().size(), 1u);
}

// The two sizes take different paths: an empty entry counts as a miss and is simply overwritten,
// while an oversize one is refused by the image checks and removed before the download.
TEST_F(FirmwareDownloadTest, AnEmptyOrOversizeCacheEntryIsReplacedByADownload) {
  server_.on("GET", "/fw.bin", ScriptedResponse::text("FRESH"));
  for (const std::size_t size : {std::size_t{0}, std::size_t{kMaxFirmwareSize + 1}}) {
    SCOPED_TRACE(size);
    // The entry is written before the first fetch, which would otherwise have created the folder.
    fs::create_directories(*settings_.cache_dir);
    { std::ofstream(cache_file(), std::ios::binary) << std::string(size, 'x'); }
    server_.clear_requests();
    auto image = fetch(server_.url("/fw.bin"));
    ASSERT_TRUE(image) << image.error().display();
    EXPECT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(cached_content(), "FRESH");
    // Otherwise the fresh image would stay behind as a usable entry; each round starts from an
    // empty cache.
    fs::remove(cache_file());
  }
}

// 304 is not among the redirects that are followed, so it fails as a plain HTTP status, while 204
// is a success whose body is empty. The client admits one byte more than the largest image: a body
// of exactly that size reaches the image checks, which name its length, and a longer one is cut
// off, so that its error can only say "more than".
TEST_F(FirmwareDownloadTest, RefusedAnswersLeaveNoCacheEntry) {
  struct Case {
    std::string name;
    ScriptedResponse response;
    std::string error;  // after the prefix; "{url}" stands for the URL
  };
  const std::vector<Case> cases = {
      {"404", ScriptedResponse::text("gone", 404), "HTTP 404 Not Found from {url}"},
      {"304", ScriptedResponse::text("", 304), "HTTP 304 Not Modified from {url}"},
      {"204", ScriptedResponse::text("", 204), "downloaded firmware is empty"},
      {"one byte over", ScriptedResponse::text(std::string(kMaxFirmwareSize + 1, 'x')),
       "firmware file too large: 10485761 bytes (max 10485760)"},
      {"far over", ScriptedResponse::text(std::string(kMaxFirmwareSize + 100'000, 'x')),
       "downloaded firmware too large: more than 10485760 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.on("GET", "/fw.bin", c.response);
    const auto url = server_.url("/fw.bin");
    auto image = fetch(url);
    ASSERT_FALSE(image);
    auto expected = c.error;
    if (const auto at = expected.find("{url}"); at != std::string::npos)
      expected.replace(at, 5, url);
    EXPECT_EQ(image.error().display(), std::string(kPrefix) + expected);
    EXPECT_FALSE(fs::exists(cache_file()));
    // The download folder is made before the request and stays. The listing goes into it, so a
    // partial file left behind would show up here.
    EXPECT_EQ(listing(*settings_.cache_dir), std::vector<std::string>{".download"});
  }
}

// Model and version become part of a file name, so separators, colons, "." and "..", and empty
// text are refused.
TEST_F(FirmwareDownloadTest, NamesThatLeaveTheCacheFolderAreRefusedBeforeAnyRequest) {
  server_.on("GET", "/fw.bin", ScriptedResponse::text("IMAGE"));
  struct Case {
    std::string model;
    std::string version;
  };
  const std::vector<Case> cases = {
      {"quorvelle", "../../escape"},
      {"quorvelle", "a/b"},
      {"quor\\velle", "2.1.0"},
      {"c:", "2.1.0"},
      {"quorvelle", ".."},
      {"..", "2.1.0"},
      {"quorvelle", "."},
      {"", "2.1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model + " / " + c.version);
    auto image = fetch(server_.url("/fw.bin"), c.model, c.version);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind(), QuorvelleError::Kind::FirmwareDownloadFailed);
  }
  EXPECT_TRUE(server_.requests().empty());
  // The whole temporary folder is listed, not just the cache: the names are checked before the
  // cache folder is created, so nothing at all may exist yet.
  EXPECT_EQ(listing(dir_.path()), std::vector<std::string>{});
}

TEST_F(FirmwareDownloadTest, PlainHttpOnlyToThisMachine) {
  LocalHttpServer plain;
  plain.on("GET", "/fw.bin", ScriptedResponse::text("LOOPBACK"));
  // This leaves an entry for version 2.1.0, and a hit is served before the URL is looked at. The
  // remote fetch below therefore asks for 3.0.0, or it would succeed from the cache.
  auto local = fetch(plain.url("/fw.bin"));
  ASSERT_TRUE(local) << local.error().display();
  EXPECT_EQ(cached_content(), "LOOPBACK");

  // Refused before any name is resolved or connection made.
  auto remote = fetch("http://firmware.example.invalid/fw.bin", "quorvelle", "3.0.0");
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error().display(),
            std::string(kPrefix) + "refusing to download firmware over a non-https URL");
  EXPECT_FALSE(fs::exists(cache_file("quorvelle_v3.0.0.bin")));
}

// The gate reads a URL as libcurl does: past a NUL or another control character libcurl would
// see another host than the one a check saw, so such a URL is refused outright. (Every host here
// is a loopback one, so nothing leaves this machine even if a row were let through.)
TEST_F(FirmwareDownloadTest, URLsWithControlCharactersAreRefused) {
  LocalHttpServer plain;
  plain.on("GET", "/fw.bin", ScriptedResponse::text("LOOPBACK"));
  const std::string authority = plain.base_url().substr(7);  // "127.0.0.1:PORT"
  // The explicit length of 18 keeps the NUL: 16 characters up to the end of the address, then the
  // NUL and the "@". Built from the literal alone, the string would end at the NUL.
  const std::string cases[] = {
      std::string("http://127.0.0.2\0@", 18) + authority + "/fw.bin",
      "http://127.0.0.2\t@" + authority + "/fw.bin",
      plain.url("/fw.bin") + "\n",
      plain.url("/fw.bin\x7f"),
  };
  int version = 0;
  for (const auto& url : cases) {
    // Prints the control characters in escaped form, so a failing row can be recognised.
    SCOPED_TRACE(::testing::PrintToString(url));
    // A version per row, so that an image cached by a row let through by mistake could not answer
    // for the next.
    auto image = fetch(url, "quorvelle", "3.0." + std::to_string(++version));
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().display(),
              std::string(kPrefix) + "refusing to download firmware over a non-https URL");
  }
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(FirmwareDownloadTest, RedirectsAreFollowedOnlyToAllowedURLs) {
  server_.on("GET", "/fw.bin", ScriptedResponse::text("MOVED-IMAGE"));
  // A Location that is only a path is joined to the current scheme and host, so this hop stays on
  // the https server.
  server_.on("GET", "/old.bin", ScriptedResponse::text("", 302).with_header("Location", "/fw.bin"));
  server_.on("GET", "/away.bin",
             ScriptedResponse::text("", 301).with_header("Location",
                                                         "http://firmware.example.invalid/fw.bin"));
  auto moved = fetch(server_.url("/old.bin"));
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_EQ(cached_content(), "MOVED-IMAGE");

  // Another version again, since 2.1.0 was cached by the fetch above.
  auto away = fetch(server_.url("/away.bin"), "quorvelle", "3.0.0");
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().display(),
            std::string(kPrefix) + "refusing to follow a redirect to a non-https URL");
  EXPECT_FALSE(fs::exists(cache_file("quorvelle_v3.0.0.bin")));
}

// The answer comes after 3 s against a limit of 300 ms. The limit surfaces as a failed request,
// and the test leaves the client's own wording after the prefix open.
TEST_F(FirmwareDownloadTest, TheDownloadIsBoundedInTime) {
  settings_.download_timeout = std::chrono::milliseconds(300);
  server_.on("GET", "/fw.bin", ScriptedResponse::text("LATE").with_delay(std::chrono::seconds(3)));
  auto image = fetch(server_.url("/fw.bin"));
  ASSERT_FALSE(image);
  EXPECT_TRUE(image.error().display().starts_with(std::string(kPrefix) + "HTTP request failed: "))
      << image.error().display();
  EXPECT_FALSE(fs::exists(cache_file()));
}

// 0 and 3601 lie just outside the accepted 1 to 3600 and "ten" is no number; each leaves the
// default of five minutes in place rather than being clamped. The data folder is only joined to
// "firmware", so /data need not exist.
TEST(FirmwareCacheSettings, TheDownloadLimitComesFromTheEnvironment) {
  struct Case {
    std::string value;
    std::chrono::milliseconds expected;
  };
  for (const auto& c : std::vector<Case>{{"45", std::chrono::seconds(45)},
                                         {"0", std::chrono::minutes(5)},
                                         {"3601", std::chrono::minutes(5)},
                                         {"ten", std::chrono::minutes(5)}}) {
    SCOPED_TRACE(c.value);
    testing::ScopedEnv env("TAVIO_FIRMWARE_DOWNLOAD_TIMEOUT_SECS", c.value);
    const auto settings = FirmwareCacheSettings::from_environment(fs::path("/data"));
    EXPECT_EQ(settings.download_timeout, c.expected);
    EXPECT_EQ(settings.cache_dir, fs::path("/data/firmware"));
  }
  // Without a data folder the settings are still built, but have no cache folder, and
  // get_or_download_firmware then fails before doing anything else.
  EXPECT_EQ(FirmwareCacheSettings::from_environment(std::nullopt).cache_dir, std::nullopt);
}

}  // namespace
}  // namespace tavio::quorvelle::ota
