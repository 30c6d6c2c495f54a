#pragma once
// The two tasks that go with the start of an online session: the file-name capture, which runs
// for the life of the program and records the recorder's file name in the session as soon as
// the recorder reports it for that session's recording, and the deferred sync-store row, written
// for the session it was made for once the recorder has reported both its file name and its
// serial number for that session (within 30 s of the start), unless its stop settled the row.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "app/session/online_session_links.h"
#include "app/session/online_session_state.h"
#include "plugins/quorvelle/actor/shared_device_state.h"

namespace tavio::app {

boost::asio::awaitable<void> capture_recording_filename(
    ::tavio::quorvelle::DeviceStateWatcher device_state, QuorvelleOnlineSession session);

// The row of `session_id`'s recording, written once `account` (the link's, which read the
// recorder's texts in order) has its name; none once the stop wrote it (`row_settled`) or no
// name can come. `device_state` gives the recorder's serial number.
boost::asio::awaitable<void> insert_deferred_sync_tracking(
    OnlineSessionLinks links, std::shared_ptr<const ::tavio::quorvelle::RecorderAccount> account,
    ::tavio::quorvelle::DeviceStateWatcher device_state, std::string user_id,
    std::string session_id, std::string recording_id,
    std::shared_ptr<runtime::AsyncMutex<bool>> row_settled);

}  // namespace tavio::app
