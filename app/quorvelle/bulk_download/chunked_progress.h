#pragma once
// Keeps what the server holds of a chunked session on the session's row while the engine
// uploads it: the server session once made, the recording once started and each chunk once
// answered. A program that ends part-way leaves a row from which the next run resumes into the
// same session and recording and sends only the chunks the server has not answered.

#include <memory>

#include "app/quorvelle/storage/sync_state.h"
#include "app/session_creation_engine/session_task.h"

namespace tavio::app::quorvelle {

engine::ChunkedProgress keep_chunked_progress(std::shared_ptr<QuorvelleSyncState> sync_state,
                                              storage::SyncTrackingKey row);

}  // namespace tavio::app::quorvelle
