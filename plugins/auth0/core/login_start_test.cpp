// The random values of a login, the authorize URL and the attempt left pending.

#include "plugins/auth0/core/login_start.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

#include "platform/credentials/sim/memory_credential_store.h"
#include "plugins/auth0/core/random_values.h"
#include "plugins/auth0/error/auth0_error_printer.h"
#include "plugins/auth0/test_support/sign_in_config.h"

namespace tavio::auth0 {
namespace {

// Checks the 64 characters of the base64url alphabet, so "+", "/" and the padding "=" all fail. An
// empty text passes, which is why the callers check the length as well.
bool base64url_only(const std::string& text) {
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Auth0Config sign_in_config_for_start() { return test::sign_in_config(); }

// Fixed values make the whole URL predictable. The nonce and all options stay unset, so a case
// sees just the optional parameters it adds itself.
AuthorizeParams params() {
  AuthorizeParams p;
  p.pkce = {"verifier", "CHALLENGE"};
  p.state = "STATE";
  return p;
}

// The 32 octets, the verifier and the challenge belong to one published example: encoding the
// octets gives the verifier, and hashing the verifier gives the challenge.
TEST(RandomValues, Rfc7636AppendixBVectorReproduces) {
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const std::array<unsigned char, 32> octets = {116, 24, 223, 180, 151, 153, 224, 37,  79,  250, 96,
                                                125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                                191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  EXPECT_EQ(base64url_encode(octets), "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  // One byte leaves 8 bits: 111111 is 63, "_", and 11 padded to 110000 is 48, "w".
  EXPECT_EQ(base64url_encode(std::array<unsigned char, 1>{0xff}), "_w");
  // Two bytes leave 16 bits: 111110 is 62, "-", then 111111 is "_", and 1111 padded to 111100 is
  // 60, "8". Both characters that differ from plain base64 are covered.
  EXPECT_EQ(base64url_encode(std::array<unsigned char, 2>{0xfb, 0xff}), "-_8");
}

// The sizes follow from the byte counts: 48 bytes are 16 groups of three, so 64 characters; 32
// bytes are 10 groups and two bytes over, so 40 + 3 = 43.
TEST(RandomValues, LengthsAlphabetAndFreshness) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const auto pair = generate_pkce_pair();
    EXPECT_EQ(pair.code_verifier.size(), 64u);
    EXPECT_EQ(pair.code_challenge.size(), 43u);
    EXPECT_TRUE(base64url_only(pair.code_verifier) && base64url_only(pair.code_challenge)) << pair.code_verifier;
    EXPECT_EQ(pair.code_challenge, pkce_challenge(pair.code_verifier));
    const auto token = generate_random_token();
    EXPECT_EQ(token.size(), 43u);
    EXPECT_TRUE(base64url_only(token)) << token;
    const auto uuid = random_uuid_v4();
    // An assertion that stops the test, since the checks below index up to position 23.
    ASSERT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid[14], '4');
    // Position 19 is the high digit of byte 8, after 16 digits and three hyphens. Its top two bits
    // are fixed to 10, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
    for (std::size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(uuid[at], '-');
    EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef-"), std::string::npos) << uuid;
    // insert reports false for a value already present. One set serves all three kinds, as their
    // lengths of 43, 36 and 64 keep them apart.
    EXPECT_TRUE(seen.insert(token).second && seen.insert(uuid).second && seen.insert(pair.code_verifier).second);
  }
}

TEST(AuthorizeUrl, ParametersInOrderAndFormEncoded) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*edit)(AuthorizeParams&);
    const char* query;
  };
  // The part shared by all rows; each row's query continues it from the scope on, and the whole
  // URL is compared.
  const char* kFixed =
      "client_id=client123&audience=https%3A%2F%2Fapi.example.test%2F&redirect_uri=taviovelmar%3A%2F%2Fauth%2Fcallback"
      "&response_type=code";
  const Case cases[] = {
      {"configuration alone, nonce present", [](AuthorizeParams& p) { p.nonce = "N"; },
       "&scope=openid+profile+email+offline_access&code_challenge=CHALLENGE&code_challenge_method=S256&state=STATE"
       "&nonce=N"},
      {"every optional text, in the fixed order",
       [](AuthorizeParams& p) {
         // The options are set in the reverse of their order in the URL, so the expected order can
         // come from the builder alone.
         p.options.ui_locales = "de en";
         p.options.login_hint = "a@b.test";
         p.options.connection = "Username-Password";
         p.options.screen_hint = "signup";
         p.options.prompt = "login";
         p.nonce = "N";
       },
       "&scope=openid+profile+email+offline_access&code_challenge=CHALLENGE&code_challenge_method=S256&state=STATE"
       "&nonce=N&prompt=login&screen_hint=signup&connection=Username-Password&login_hint=a%40b.test&ui_locales=de+en"},
      {"request scope replaces the default, empty texts count as present",
       [](AuthorizeParams& p) {
         p.options.scope = "openid";
         p.options.prompt = "";
       },
       "&scope=openid&code_challenge=CHALLENGE&code_challenge_method=S256&state=STATE&prompt="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = params();
    c.edit(p);
    auto url = build_authorize_url(sign_in_config_for_start(), p);
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(*url, std::string("https://tenant.example-id.test/authorize?") + kFixed + c.query);
  }

  // An empty audience must override the configured one instead of falling back to it.
  auto p = params();
  p.options.audience = "";
  auto emptied = build_authorize_url(sign_in_config_for_start(), p);
  ASSERT_TRUE(emptied);
  EXPECT_NE(emptied->find("&audience=&redirect_uri="), std::string::npos) << *emptied;
}

// The error comes from building the base address, before any parameter is added, and is handed on
// unchanged.
TEST(AuthorizeUrl, BadDomainIsAnAuthorizeUrlError) {
  auto c = sign_in_config_for_start();
  c.domain = "http://tenant.example-id.test";  // plain http off the machine
  auto url = build_authorize_url(c, params());
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().variant(), Auth0Error::Variant::AuthorizeUrl);
  EXPECT_EQ(url.error().code(), "AUTH_CONFIG_ERROR");
}

TEST(BeginLogin, StoresTheNewestAttemptAndReturnsItsUrl) {
  auto store = AuthStore::without_marker(std::make_shared<KeychainTokenStorage>(
      std::make_shared<platform::credentials::sim::MemoryCredentialStore>()));
  LoginRequest request;
  request.audience = "https://other.test";
  auto first = begin_login(store, sign_in_config_for_start(), request);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->auth_url, first->attempt.auth_url);
  EXPECT_NE(first->auth_url.find("audience=https%3A%2F%2Fother.test&"), std::string::npos);
  // The nonce directly follows the state, which shows that both values in the URL are the ones
  // kept in the attempt.
  EXPECT_NE(first->auth_url.find("&state=" + first->attempt.state + "&nonce=" + *first->attempt.nonce),
            std::string::npos);
  EXPECT_NE(first->auth_url.find("&code_challenge=" + first->attempt.pkce.code_challenge + "&"), std::string::npos);
  // The verifier must not appear in the URL; the challenge alone is sent at this stage.
  EXPECT_EQ(first->auth_url.find(first->attempt.pkce.code_verifier), std::string::npos);

  auto second = begin_login(store, sign_in_config_for_start(), LoginRequest{});
  ASSERT_TRUE(second);
  EXPECT_NE(second->attempt.state, first->attempt.state);
  EXPECT_NE(second->attempt.attempt_id, first->attempt.attempt_id);
  // Taking removes the attempt. The second login is found and the next take is empty, so the first
  // was replaced and not queued.
  auto pending = store.take_pending_attempt();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->attempt_id, second->attempt.attempt_id);
  EXPECT_FALSE(store.take_pending_attempt());

  auto bad = sign_in_config_for_start();
  bad.domain = "exa mple";
  EXPECT_FALSE(begin_login(store, bad, LoginRequest{}));
  // The slot was emptied above, so this shows that the failed start stored nothing.
  EXPECT_FALSE(store.take_pending_attempt());
}

}  // namespace
}  // namespace tavio::auth0
