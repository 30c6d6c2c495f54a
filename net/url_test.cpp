#include "net/url.h"

#include <gtest/gtest.h>

namespace tavio::net {
namespace {

struct EncodeCase {
  std::string in;
  std::string percent;
  std::string form;
};

TEST(UrlEncoding, PercentAndFormEncodingDifferWhereTheirRulesDo) {
  const EncodeCase cases[] = {
      {"", "", ""},
      {"abcXYZ019", "abcXYZ019", "abcXYZ019"},
      {"a b", "a%20b", "a+b"},
      {"-._~", "-._~", "-._%7E"},
      {"*", "%2A", "*"},
      {"a+b&c=d/e?f#g", "a%2Bb%26c%3Dd%2Fe%3Ff%23g", "a%2Bb%26c%3Dd%2Fe%3Ff%23g"},
      {"\xC3\xA9", "%C3%A9", "%C3%A9"},  // é in UTF-8: bytes, upper-case hex
      {std::string("\0\xFF", 2), "%00%FF", "%00%FF"},
      {"openid profile email", "openid%20profile%20email", "openid+profile+email"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_encode(c.in), c.percent) << c.in;
    EXPECT_EQ(form_urlencode(c.in), c.form) << c.in;
  }
}

TEST(UrlQuery, BuildsAndAppendsBeforeTheFragment) {
  EXPECT_EQ(build_query({}), "");
  EXPECT_EQ(build_query({{"client_id", "abc"}, {"returnTo", "https://x/y?z=1"}}),
            "client_id=abc&returnTo=https%3A%2F%2Fx%2Fy%3Fz%3D1");
  EXPECT_EQ(build_query({{"a", ""}, {"", "b"}}), "a=&=b");

  struct Case {
    std::string url;
    QueryParams params;
    std::string expected;
  };
  const Case cases[] = {
      {"https://h/p", {}, "https://h/p"},
      {"https://h/p", {{"a", "1"}}, "https://h/p?a=1"},
      {"https://h/p?x=1", {{"a", "1 2"}}, "https://h/p?x=1&a=1+2"},
      {"https://h/p?", {{"a", "1"}}, "https://h/p?a=1"},
      {"https://h/p?x=1&", {{"a", "1"}}, "https://h/p?x=1&a=1"},
      {"https://h/p#frag", {{"a", "1"}}, "https://h/p?a=1#frag"},
      {"https://h/p?x#frag", {{"a", "1"}}, "https://h/p?x&a=1#frag"},
  };
  for (const auto& c : cases) EXPECT_EQ(append_query(c.url, c.params), c.expected) << c.url;
}

TEST(UrlRedaction, DropsUserInfoQueryAndFragment) {
  struct Case {
    std::string url;
    std::string redacted;
    std::string host;
  };
  const Case cases[] = {
      {"https://api.example.test/v1/x?token=secret", "https://api.example.test/v1/x",
       "api.example.test"},
      {"http://127.0.0.1:8080/a/b#c", "http://127.0.0.1:8080/a/b", "127.0.0.1"},
      {"https://user:pw@host:443/p?q", "https://host:443/p", "host"},
      {"https://host?code=abc", "https://host", "host"},
      {"http://[::1]:9/x?y", "http://[::1]:9/x", "::1"},
      {"https://h/p@q?x=@", "https://h/p@q", "h"},
      {"/relative/path?secret=1", "/relative/path", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_url(c.url), c.redacted) << c.url;
    EXPECT_EQ(url_host(c.url), c.host) << c.url;
  }
}

TEST(UrlRedaction, PasswordsHoldingDelimitersAreDroppedWhole) {
  for (const char* url : {"https://user:pa/ss@host/p?x", "https://user:pa?ss@host/p",
                          "https://user:pa#ss@host/p"}) {
    EXPECT_EQ(redact_url(url), "https://host/p") << url;
  }
  // A port is no password: an "@" later in the query stays out of the authority.
  EXPECT_EQ(redact_url("https://host:8443/p?mail=a@b"), "https://host:8443/p");
}

}  // namespace
}  // namespace tavio::net
