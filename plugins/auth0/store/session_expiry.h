#pragma once
// When a freshly granted access token stops counting as usable, and how that instant is
// written wherever it leaves the plugin.

#include <string>

#include "plugins/auth0/oauth/token_response.h"
#include "runtime/wall_clock.h"

namespace tavio::auth0 {

// The 30 s taken off a grant, and added again when validity is tested.
inline constexpr std::chrono::seconds kExpirySafetyMargin{30};

// Now (wall time) + max(expires_in, 60) s − 30 s. A grant too long to represent is held at
// the latest instant the clock can hold.
runtime::WallTimePoint compute_expires_at(const TokenResponse& response);

// RFC 3339 in UTC: "2026-01-02T03:04:05Z", with "." and the nanoseconds (trailing zeros
// removed) when they are not zero. A year outside 0..9999 is written as whole seconds since
// 1970 instead.
std::string format_expires_at(runtime::WallTimePoint instant);

}  // namespace tavio::auth0
