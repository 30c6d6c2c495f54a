#pragma once
// The processing of one session task (session creation, audio, metadata, note), as the worker
// calls it.

#include "app/session_creation_engine/engine_loop.h"

namespace tavio::app::engine {

boost::asio::awaitable<TaskOutcome> process_standard_task(const EngineContext& context,
                                                          SessionTask& task,
                                                          std::uint32_t processed,
                                                          std::uint32_t received);

}  // namespace tavio::app::engine
