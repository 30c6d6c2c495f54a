#pragma once
// The processing of one session task, as the worker calls it: the connection warm-up, the
// session (created or reused), then the chunked road (handed to process_chunked_task), the
// recovery road (hardware-audio transcription and the duration) or the upload road (metadata,
// upload, note). Only session creation, the upload and the transcription can fail a task.

#include "app/session_creation_engine/engine_loop.h"

namespace tavio::app::engine {

boost::asio::awaitable<TaskOutcome> process_standard_task(const EngineContext& context,
                                                          SessionTask& task,
                                                          std::uint32_t processed,
                                                          std::uint32_t received);

// Seconds rounded to whole ones (halves away from zero), negative and NaN as 0, saturated.
std::uint64_t rounded_seconds(double seconds);

}  // namespace tavio::app::engine
