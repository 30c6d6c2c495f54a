#pragma once
// The IPC form of a sign-in error: {"message": ..., "error_code": ...}, in that order and with
// nothing else, as every failing sign-in command answers it.

#include <nlohmann/json.hpp>

#include "plugins/auth0/error/auth0_error.h"

namespace tavio::auth0 {

nlohmann::ordered_json desktop_auth0_error(const Auth0Error& error);

}  // namespace tavio::auth0
