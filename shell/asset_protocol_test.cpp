// Local files for pages through the asset scheme: scope, ranges.

#include "shell/asset_protocol.h"

#include <gtest/gtest.h>

#include "shell/testing_support/temp_dir.h"

namespace tavio::shell {
namespace {

namespace fs = std::filesystem;

// Leaving `range` out stands for a request without a Range header, which is answered with the
// whole file.
AssetRequest asset_req(std::string url, std::optional<std::string> range = std::nullopt) {
  AssetRequest r;
  r.url = std::move(url);
  r.range = std::move(range);
  return r;
}

std::string body_of(const AssetResponse& r) { return std::string(r.body.begin(), r.body.end()); }

// Compares names exactly, case included, and returns the first match. A missing header gives "",
// so an expectation of a non-empty value fails for it too.
std::string header_of(const AssetResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "";
}

std::string encode(const fs::path& p) {
  std::string out;
  for (char c : p.string()) {
    if (c == '/') {
      out += "%2F";
    } else {
      out += c;
    }
  }
  return std::string("asset://localhost/") + out;
}

TEST(ByteRanges, ParseAgainstTheFileSize) {
  struct Case {
    const char* header;
    std::uint64_t size;
    int kind;  // 0 whole file, 1 range, 2 unsatisfiable
    std::uint64_t first, last;
  };
  for (const auto& c :
       std::vector<Case>{{"bytes=0-9", 100, 1, 0, 9},
                         {"bytes=90-200", 100, 1, 90, 99},
                         {"bytes=10-", 15, 1, 10, 14},
                         {"bytes=10-", 1000, 1, 10, 19},  // open range capped at 10 here
                         {"bytes=-5", 100, 1, 95, 99},
                         {"bytes=-500", 100, 1, 0, 99},
                         {"bytes=100-", 100, 2, 0, 0},
                         {"bytes=-0", 100, 2, 0, 0},
                         {"bytes=5-2", 100, 0, 0, 0},
                         {"bytes=0-1,5-6", 100, 0, 0, 0},
                         {"items=0-1", 100, 0, 0, 0},
                         {"bytes=x-1", 100, 0, 0, 0}}) {
    // With a cap of 10, "bytes=10-" on 1000 bytes ends at 10 + 10 - 1 = 19, while on 15 bytes the
    // end of the file comes first, at 14.
    auto r = parse_range(c.header, c.size, 10);
    if (c.kind == 2) {
      EXPECT_FALSE(r.has_value()) << c.header;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.header;
    EXPECT_EQ(r->has_value(), c.kind == 1) << c.header;
    // A header without a usable range yields a value holding no range, so there are no bounds to
    // compare.
    if (*r) {
      EXPECT_EQ((*r)->first, c.first) << c.header;
      EXPECT_EQ((*r)->last, c.last) << c.header;
    }
  }
}

class AssetProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each digit equals its own offset, so a served range can be read off the body: bytes 2-4 are
    // "234".
    file = dir.write("local/Tavio_data/rec.wav", "0123456789");
    dir.write("local/outside.txt", "secret");
    // The link's own path matches the scope, but its target does not.
    fs::create_symlink(dir.path() / "local/outside.txt", dir.path() / "local/Tavio_data/link.txt");
    protocol.emplace(PathScope::compile({(dir.path() / "local/Tavio_data/**").string()}, {},
                                        PathResolver("id", {})));
  }
  test::TempDir dir;
  fs::path file;
  std::optional<AssetProtocol> protocol;
};

TEST_F(AssetProtocolTest, ServesFilesInsideTheScopeWithRanges) {
  auto whole = protocol->serve(asset_req(encode(file)));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(body_of(whole), "0123456789");
  EXPECT_EQ(whole.mime_type, "audio/wav");
  EXPECT_EQ(header_of(whole, "Accept-Ranges"), "bytes");

  auto part = protocol->serve(asset_req(encode(file), "bytes=2-4"));
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(body_of(part), "234");
  EXPECT_EQ(header_of(part, "Content-Range"), "bytes 2-4/10");

  // Offset 10 is one past the last byte, 9, so nothing can be served and Content-Range carries
  // only the size.
  auto beyond = protocol->serve(asset_req(encode(file), "bytes=10-"));
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(header_of(beyond, "Content-Range"), "bytes */10");

  // A path written with plain slashes works too.
  EXPECT_EQ(protocol->serve(asset_req("asset://localhost" + file.string())).status, 200);
}

TEST_F(AssetProtocolTest, RefusesEverythingThatResolvesOutsideTheScope) {
  auto base = dir.path() / "local/Tavio_data";
  // In turn: a neighbour of the scoped folder, a link leading out, a climbing path, a system file
  // and a file that does not exist. The last gets 403 as well, so an answer does not tell whether
  // a path outside the scope exists.
  for (const std::string& url : std::vector<std::string>{
           encode(dir.path() / "local/outside.txt"), encode(base / "link.txt"),
           encode(base) + "%2F..%2F" + "outside.txt", "asset://localhost/%2Fetc%2Fpasswd",
           encode(dir.path() / "local/missing.txt")}) {
    EXPECT_EQ(protocol->serve(asset_req(url)).status, 403) << url;
  }
  EXPECT_EQ(protocol->serve(asset_req(encode(base / "missing.wav"))).status, 404);
  EXPECT_EQ(protocol->serve(asset_req(encode(base))).status, 404);  // a folder is no file
  // "%00" decodes to a NUL byte. The request counts as malformed and gets 400, although the path
  // is outside the scope too.
  EXPECT_EQ(protocol->serve(asset_req("asset://localhost/%2Fa%00b")).status, 400);
}

}  // namespace
}  // namespace tavio::shell
