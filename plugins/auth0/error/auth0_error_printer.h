#pragma once
// Lets test assertions print an Auth0Error by its message and code.

#include <ostream>

#include "plugins/auth0/error/auth0_error.h"

namespace tavio::auth0 {

inline void PrintTo(const Auth0Error& error, std::ostream* out) { *out << error.code() << " \"" << error.message() << '"'; }

}  // namespace tavio::auth0
