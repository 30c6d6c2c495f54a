/*
 * Cuts the reported length off each URL remainder and compares what is left.
 */
#include "base/url_userinfo.h"

#include <gtest/gtest.h>

namespace tavio {
namespace {

// Passwords holding a delimiter stand beside URLs whose "@" belongs to the query, since a change
// that helps one kind can break the other.
TEST(UrlUserinfo, EndsAfterThePasswordEvenWhenItHoldsDelimiters) {
  struct Case {
    const char* after_scheme;
    const char* host_and_rest;  // what remains once the user information is cut
  } cases[] = {
      {"host/p?q=a@b", "host/p?q=a@b"},
      {"user:pw@host/p", "host/p"},
      {"user@host", "host"},
      {"us@er:pw@host/", "host/"},
      {"user:pa/ss@host/p", "host/p"},
      {"user:pa?ss@host/p", "host/p"},
      {"user:pa#ss@host/p", "host/p"},
      {"host:8080/p?mail=a@b", "host:8080/p?mail=a@b"},
      {"[::1]:8080/p?mail=a@b", "[::1]:8080/p?mail=a@b"},
      {"user:pa/ss", "user:pa/ss"},  // nothing to cut without an "@"
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string_view rest = c.after_scheme;
    // A length of 0 leaves the text whole, which is what rows without user information expect.
    EXPECT_EQ(rest.substr(userinfo_length(rest)), c.host_and_rest) << c.after_scheme;
  }
}

}  // namespace
}  // namespace tavio
