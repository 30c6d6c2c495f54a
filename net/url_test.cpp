#include "net/url.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <memory>
#include <random>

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
  for (const char* url :
       {"https://user:pa/ss@host/p?x", "https://user:pa?ss@host/p", "https://user:pa#ss@host/p"}) {
    EXPECT_EQ(redact_url(url), "https://host/p") << url;
  }
  // A port is no password: an "@" later in the query stays out of the authority.
  EXPECT_EQ(redact_url("https://host:8443/p?mail=a@b"), "https://host:8443/p");
}

// What libcurl itself makes of a URL: its scheme and host, read with its own parser the way it
// reads a URL given as a C string (which ends at the first NUL), and whether that host is a
// loopback address as the resolver reads a numeric host. Independent of our own reading.
struct CurlReading {
  bool parsed = false;
  std::string scheme;
  std::string host;
};

CurlReading curl_reading(const std::string& url) {
  CurlReading reading;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), &curl_url_cleanup);
  if (curl_url_set(h.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return reading;
  }
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl_url_get(h.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(h.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    reading = {true, scheme, host};
  }
  curl_free(scheme);
  curl_free(host);
  return reading;
}

bool resolver_says_loopback(std::string host) {
  if (strcasecmp(host.c_str(), "localhost") == 0) return true;
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  bool loopback = false;
  if (found->ai_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    loopback = (ntohl(a->sin_addr.s_addr) >> 24) == 127;
  } else if (found->ai_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
    loopback = IN6_IS_ADDR_LOOPBACK(&a->sin6_addr);
  }
  freeaddrinfo(found);
  return loopback;
}

// Where libcurl would send the request: https anywhere, or http to this machine. A URL holding
// a control character is refused before libcurl sees it.
bool curl_sends_safely(const std::string& url) {
  if (url.find_first_of(std::string("\0\x01\x09\x0a\x0d\x1f\x7f", 7)) != std::string::npos) {
    return false;
  }
  const auto reading = curl_reading(url);
  if (!reading.parsed || reading.host.empty()) return false;
  return reading.scheme == "https" ||
         (reading.scheme == "http" && resolver_says_loopback(reading.host));
}

TEST(UrlGate, HttpsOrLoopbackHttpAsLibcurlReadsTheUrl) {
  using namespace std::string_literals;
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://api.example.test/v2/", true},
      {"HTTPS://api.example.test/", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://127.255.1.2/", true},
      {"HTTP://127.0.0.1/", true},
      {"http://localhost:9/", true},
      {"http://LocalHost/", true},
      {"http://[::1]:9/", true},
      {"http://[0:0:0:0:0:0:0:1]/", true},
      {"http://user:pw@127.0.0.1/p", true},
      {"http://127.1/", true},                     // libcurl goes to 127.0.0.1
      {"http://2130706433/", true},                // so it does here
      {"http://evil.example\\@127.0.0.1/", true},  // the backslash is user information
      {"http://127.evil.example/fw.bin", false},
      {"http://127./", false},
      {"http://127.0.0.1./", false},
      {"http://127.0.0.1.evil.example/", false},
      {"http://evil.example/", false},
      {"http://localhost.evil.example/", false},
      {"http://127.0.0.1:80@evil.example/", false},
      {"http://127.0.0.1#@evil.example/", true},
      {"http://evil.example#@127.0.0.1/", false},
      {"http://evil.example?@127.0.0.1/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://0.0.0.0/", false},
      {"ftp://127.0.0.1/", false},
      {"https://", false},
      {"http://127.0.0.1 /", false},
      {"http://evil.example\0@127.0.0.1/"s, false},
      {"http://127.0.0.1\0@evil.example/"s, false},
      {"https://127.0.0.1\0.evil.example/"s, false},
      {"http://127.0.0.1/\r\nHost: evil.example", false},
      {"http://127.0.0.1/\x7f", false},
      {"", false},
      {"/relative", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_https_or_loopback_http(c.url), c.allowed) << c.url;
    EXPECT_EQ(curl_sends_safely(c.url), c.allowed) << c.url;
  }
  EXPECT_TRUE(is_loopback_host("127.0.0.1"));
  EXPECT_TRUE(is_loopback_host("::1"));
  EXPECT_FALSE(is_loopback_host("127.evil.example"));
  EXPECT_FALSE(is_loopback_host("127."));
  EXPECT_FALSE(is_loopback_host(""));
}

TEST(UrlGate, MutatedUrlsAreJudgedAsLibcurlReadsThem) {
  // Seeds near the boundary, mutated with the bytes that move an authority's borders.
  const std::string seeds[] = {"http://127.0.0.1:8080/fw.bin", "http://localhost/a?b#c",
                               "http://[::1]:80/x", "https://h.example/p", "http://u:p@127.0.0.1/"};
  const std::string alphabet("@#?/\\:[]%.17 \0\t\nxA", 19);
  std::mt19937 random(81);
  for (int round = 0; round < 20000; ++round) {
    std::string url = seeds[random() % std::size(seeds)];
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % (url.size() + 1);
      const char c = alphabet[random() % alphabet.size()];
      if (random() % 3 == 0 && at < url.size()) {
        url.erase(at, 1);
      } else {
        url.insert(url.begin() + static_cast<std::ptrdiff_t>(at), c);
      }
    }
    ASSERT_EQ(is_https_or_loopback_http(url), curl_sends_safely(url))
        << ::testing::PrintToString(url);
  }
}

}  // namespace
}  // namespace tavio::net
