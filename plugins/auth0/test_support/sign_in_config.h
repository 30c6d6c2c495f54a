#pragma once
// A sign-in configuration for tests: a tenant whose addresses nothing is ever sent to.

#include "plugins/auth0/auth0_config.h"

namespace tavio::auth0::test {

inline Auth0Config sign_in_config() {
  Auth0Config c;
  c.domain = "tenant.example-id.test";
  c.client_id = "client123";
  c.audience = "https://api.example.test/";
  c.redirect_uri = "taviovelmar://auth/callback";
  c.default_scope = "openid profile email offline_access";
  return c;
}

}  // namespace tavio::auth0::test
