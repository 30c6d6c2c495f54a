/*
 * Checks the address builders and the HTTP client settings without sending a request. The tables
 * vary the configured domain and compare whole URLs or whole error messages, so a change in
 * normalization, path resolution or wording shows up as a mismatch. Issuer, token, revoke and
 * logout addresses all start from the same domain, which is why the failure cases expect one
 * identical error from the four builders.
 */
#include "plugins/auth0/oauth/identity_addresses.h"

#include <gtest/gtest.h>

#include <string>

namespace tavio::auth0 {
namespace {

// Sets just the two fields these builders are tested on. The default id "client-1" reappears in an
// expected logout URL below, so changing it breaks that case.
Auth0Config with_domain(std::string domain, std::string client_id = "client-1") {
  Auth0Config config;
  config.domain = std::move(domain);
  config.client_id = std::move(client_id);
  return config;
}

TEST(IdentityAddresses, IssuerAndEndpointsFromTheDomain) {
  struct Case {
    std::string domain;
    std::string issuer;
    std::string token;
    std::string revoke;
  } cases[] = {
      {"tenant.example", "https://tenant.example/", "https://tenant.example/oauth/token",
       "https://tenant.example/oauth/revoke"},
      {"https://tenant.example", "https://tenant.example/", "https://tenant.example/oauth/token",
       "https://tenant.example/oauth/revoke"},
      {"Tenant.EXAMPLE:443", "https://tenant.example/", "https://tenant.example/oauth/token",
       "https://tenant.example/oauth/revoke"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/", "http://127.0.0.1:8080/oauth/token",
       "http://127.0.0.1:8080/oauth/revoke"},
      {"http://localhost:9", "http://localhost:9/", "http://localhost:9/oauth/token", "http://localhost:9/oauth/revoke"},
      {"http://[::1]:9", "http://[::1]:9/", "http://[::1]:9/oauth/token", "http://[::1]:9/oauth/revoke"},
      // A path ending in "/" keeps its segments; otherwise the last one is replaced; the
      // base's query and fragment never reach an endpoint.
      {"tenant.example/auth/", "https://tenant.example/auth/", "https://tenant.example/auth/oauth/token",
       "https://tenant.example/auth/oauth/revoke"},
      {"tenant.example/auth/v1?x=1#f", "https://tenant.example/auth/v1?x=1#f", "https://tenant.example/auth/oauth/token",
       "https://tenant.example/auth/oauth/revoke"},
      // The scheme test is exact: an upper-case scheme is taken for part of a host name.
      {"HTTPS://tenant.example", "https://https//tenant.example", "https://https//oauth/token",
       "https://https//oauth/revoke"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    const auto config = with_domain(c.domain);
    // An error is turned into the text "<error>", so it is reported as a mismatch and the
    // remaining rows still run.
    EXPECT_EQ(issuer_base_url(config).value_or("<error>"), c.issuer);
    EXPECT_EQ(token_endpoint_url(config).value_or("<error>"), c.token);
    EXPECT_EQ(revoke_endpoint_url(config).value_or("<error>"), c.revoke);
  }
}

TEST(IdentityAddresses, DomainsThatFormNoUsableUrl) {
  struct Case {
    std::string domain;
    std::string message;
  } cases[] = {
      {"http://", "unable to construct authorize url: No host part in the URL"},
      {"https://", "unable to construct authorize url: No host part in the URL"},
      {"tenant example", "unable to construct authorize url: Bad hostname"},
      {"tenant.example:99999", "unable to construct authorize url: Port number was not a decimal number between 0 and 65535"},
      {std::string("tenant.example\0evil.example", 27), "unable to construct authorize url: the URL holds a NUL byte"},
      // Tokens never travel in the clear off this machine.
      {"http://tenant.example", "unable to construct authorize url: plain http is accepted only for a loopback host"},
      {"http://128.0.0.1", "unable to construct authorize url: plain http is accepted only for a loopback host"},
      {"http://127.0.0.1.evil.example", "unable to construct authorize url: plain http is accepted only for a loopback host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    const auto config = with_domain(c.domain);
    for (auto result : {issuer_base_url(config), token_endpoint_url(config), revoke_endpoint_url(config),
                        build_logout_url(config, std::nullopt)}) {
      // Must be an ASSERT: reading error() from a result that holds a value is undefined. The
      // streamed *result is evaluated only when the assertion fails, which is when a value exists.
      ASSERT_FALSE(result.has_value()) << *result;
      EXPECT_EQ(result.error().variant(), Auth0Error::Variant::AuthorizeUrl);
      EXPECT_EQ(result.error().message(), c.message);
    }
  }
}

TEST(IdentityAddresses, LogoutUrlCarriesClientIdThenReturnToFormEncoded) {
  // The id contains a space, "&" and "=", which would split or alter the query if they were not
  // escaped.
  const auto config = with_domain("tenant.example", "id with space&=");
  EXPECT_EQ(build_logout_url(config, std::nullopt).value_or(""),
            "https://tenant.example/v2/logout?client_id=id+with+space%26%3D");
  // The "?" and "=" of the return address are escaped too, so its own query stays inside returnTo.
  EXPECT_EQ(build_logout_url(config, "taviovelmar://auth/logged out?x=1").value_or(""),
            "https://tenant.example/v2/logout?client_id=id+with+space%26%3D"
            "&returnTo=taviovelmar%3A%2F%2Fauth%2Flogged+out%3Fx%3D1");
  // An empty return address is still written as "returnTo="; only nullopt leaves the parameter
  // out. The base loses its last segment "b" and its query.
  EXPECT_EQ(build_logout_url(with_domain("tenant.example/a/b?q=1"), "").value_or(""),
            "https://tenant.example/a/v2/logout?client_id=client-1&returnTo=");
  // Unreserved-but-not-form characters are escaped too: only *-._ stay.
  EXPECT_EQ(build_logout_url(with_domain("t.example", "a~b*c.d_e-f\u00e9"), std::nullopt).value_or(""),
            "https://t.example/v2/logout?client_id=a%7Eb*c.d_e-f%C3%A9");
}

// Pins the limits that every identity request relies on; zero redirects means a 3xx reply is
// handed back rather than followed.
TEST(IdentityAddresses, HttpClientIsBuilt) {
  auto client = build_http_client();
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(client->options().total_timeout, std::chrono::milliseconds(30000));
  EXPECT_EQ(client->options().connect_timeout, std::chrono::milliseconds(10000));
  EXPECT_EQ(client->options().max_redirects, 0);
}

}  // namespace
}  // namespace tavio::auth0
