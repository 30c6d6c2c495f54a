/*
 * Turns a sign-in error into JSON; ordered_json keeps insertion order, so the assignments fix the
 * key order.
 */
#include "plugins/auth0/error/desktop_auth0_error.h"

namespace tavio::auth0 {

nlohmann::ordered_json desktop_auth0_error(const Auth0Error& error) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["message"] = error.message();
  out["error_code"] = error.code();
  return out;
}

}  // namespace tavio::auth0
