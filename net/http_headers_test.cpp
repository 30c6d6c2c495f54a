/*
 * Checks the header list's name matching and field order, then the texts made from response data.
 * Each test builds its own values in memory, so no server or network is involved.
 */
#include "net/http_headers.h"

#include <gtest/gtest.h>

#include "net/http_response.h"

namespace tavio::net {
namespace {

TEST(Headers, LookupIgnoresCaseAndKeepsRepeatedFieldsInOrder) {
  Headers h;
  h.add("Set-Cookie", "a=1");
  h.add("content-type", "text/plain");
  h.add("SET-COOKIE", "b=2");
  EXPECT_EQ(h.get("Content-Type"), "text/plain");
  EXPECT_EQ(h.get("set-cookie"), "a=1");
  EXPECT_EQ(h.get_all("Set-cookie"), (std::vector<std::string_view>{"a=1", "b=2"}));
  EXPECT_FALSE(h.get("Content-Length").has_value());
  EXPECT_TRUE(h.get_all("x").empty());

  // Replaces both cookies, which were stored under different spellings. Three fields become two
  // here, and the remove below leaves one.
  h.set("set-cookie", "c=3");
  EXPECT_EQ(h.get_all("Set-Cookie"), (std::vector<std::string_view>{"c=3"}));
  h.remove("CONTENT-TYPE");
  EXPECT_EQ(h.size(), 1u);
}

TEST(Headers, CaseFoldingIsAsciiOnly) {
  EXPECT_TRUE(iequals("X-Abc", "x-aBC"));
  EXPECT_FALSE(iequals("X-Abc", "X-Abd"));
  EXPECT_FALSE(iequals("abc", "abcd"));
  // '@' and '`' sit next to 'A' and 'a'; a sloppy fold would equate them.
  EXPECT_FALSE(iequals("@", "`"));
  // These follow 'Z' and 'z' and differ by 0x20 (0x5B and 0x7B), just as a letter's two cases do,
  // so ignoring that bit everywhere would match them.
  EXPECT_FALSE(iequals("[", "{"));
}

TEST(ResponseTexts, ReasonPhrasesAndRemoteAddress) {
  EXPECT_EQ(canonical_reason(200), "OK");
  EXPECT_EQ(canonical_reason(422), "Unprocessable Entity");
  EXPECT_EQ(version_with_minor(HttpVersion::http1_1), "HTTP/1.1");
  EXPECT_EQ(version_with_minor(HttpVersion::http2), "HTTP/2.0");
  EXPECT_EQ(version_with_minor(HttpVersion::unknown), "");
  EXPECT_EQ(canonical_reason(429), "Too Many Requests");
  EXPECT_EQ(canonical_reason(599), "");
  EXPECT_EQ((RemoteAddress{"127.0.0.1", 8080}.to_string()), "127.0.0.1:8080");
  EXPECT_EQ((RemoteAddress{"::1", 443}.to_string()), "[::1]:443");
}

}  // namespace
}  // namespace tavio::net
