#pragma once
// The binding hand-shake on a fresh link: after a short settle, "APP&SK&" + the binding code is
// written and the command notifications are watched for "MCU&SK&OK" (bound) or "MCU&SK&ERR"
// (the code was refused) within 5 s of the write. It never disconnects: the caller closes the
// link on every failure, and bounds the whole hand-shake itself.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/quorvelle/transport/ble/notification_stream.h"
#include "plugins/quorvelle/transport/ble/transport.h"

namespace tavio::quorvelle {

// The recorder as the hand-shake sees it; only the transport's send_command is used.
struct RecorderDevice {
  std::string device_id;
  std::optional<std::string> device_name;
  ble::Transport& transport;
};

// Every item read from `notifications` is consumed. A write that fails as the link drops still
// lets a refusal already on its way count as BindingCodeMismatch.
ble::AsyncResult<void> bind_and_init(RecorderDevice device, ble::NotificationStream& notifications,
                                     std::string_view binding_code);

// Whether a write error's text says the link went away under the write.
bool is_disconnect_like_error(std::string_view text);

}  // namespace tavio::quorvelle
