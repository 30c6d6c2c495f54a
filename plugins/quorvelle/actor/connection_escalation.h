#pragma once
// The recovery ladder around the tiered connection walk: the walk as it is, then again on a
// fresh adapter with the old link gone and the post-failure cooldown lifted, then a level that
// would need the user and has no recovery of its own.

#include <chrono>
#include <optional>
#include <string>

#include "plugins/quorvelle/error/quorvelle_error.h"

namespace tavio::quorvelle {

enum class EscalationLevel { Normal, FreshAdapter, UserAction };

inline constexpr std::chrono::milliseconds kEscalationPause{500};

// "Normal", "FreshAdapter", "UserAction".
std::string to_string(EscalationLevel level);

// The level after a failure at `level`: a refused code ends the ladder, a disabled radio goes
// straight to the user, anything else one level up; nothing after UserAction.
std::optional<EscalationLevel> next_escalation_level(EscalationLevel level,
                                                     const QuorvelleError& error);

}  // namespace tavio::quorvelle
