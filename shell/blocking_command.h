#pragma once
// Answers a call from work that blocks (files, external programs): the work runs on the run
// time's blocking pool and its result answers the call.

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>

#include "shell/call.h"

namespace tavio::shell {

using BlockingWork = std::function<std::expected<InvokeBody, nlohmann::json>()>;

void answer_from_blocking_pool(Call call, BlockingWork work);

}  // namespace tavio::shell
