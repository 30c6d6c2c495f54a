#pragma once
// A real OpenID Connect provider (the npm package oidc-provider, run by Node) on 127.0.0.1,
// started by the test that uses it: scripts/identity-provider/server.mjs, with the packages
// scripts/setup installed into a cache folder (scripts/identity-provider/install). It answers
// at the addresses the sign-in derives from an identity domain (/oauth/token, /oauth/revoke,
// /authorize, /v2/logout, and the user information at /me) and hands out one freshly minted
// refresh token at start. Its development login and consent pages accept any login and
// password (IdentityBrowser submits them).
//
//   auto provider = OidcProvider::start("client-1");
//   ASSERT_TRUE(provider) << provider.error();
//   config.domain = (*provider)->issuer();

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace tavio::testing {

class OidcProvider {
 public:
  // Fails with a text saying why: the package is not installed (where it was looked for),
  // Node is missing, or the provider did not announce itself before the deadline. The client
  // may sign in only with `redirect_uri` as its return address.
  static std::expected<std::unique_ptr<OidcProvider>, std::string> start(
      const std::string& client_id, const std::string& redirect_uri = "http://127.0.0.1/callback",
      std::chrono::milliseconds deadline = std::chrono::seconds(30));
  // Closes its standard input (it exits on that), then ends it if it lingers.
  ~OidcProvider();
  OidcProvider(const OidcProvider&) = delete;
  OidcProvider& operator=(const OidcProvider&) = delete;

  // "http://127.0.0.1:PORT"
  const std::string& issuer() const { return issuer_; }
  const std::string& client_id() const { return client_id_; }
  const std::string& refresh_token() const { return refresh_token_; }
  // What the provider wrote on its error output so far.
  std::string stderr_text() const;

  // Where the packages are looked for: $TAVIO_OIDC_PROVIDER_DIR, else
  // ${XDG_CACHE_HOME:-~/.cache}/tavio/oidc-provider (as the installer decides).
  static std::filesystem::path install_dir();

 private:
  OidcProvider() = default;

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::filesystem::path log_dir_;
  std::string issuer_;
  std::string client_id_;
  std::string refresh_token_;
};

}  // namespace tavio::testing
