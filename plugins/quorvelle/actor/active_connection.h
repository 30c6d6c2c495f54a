#pragma once
// The device manager's one live link to the recorder: the transport every device command goes
// over, and what lives exactly as long as that link (the notify task, the adapter-event task,
// and the audio sink of an app-managed live stream).
//
// Letting a record go (replacing or clearing the manager's slot) aborts the notify task, then
// the adapter-event task, then releases the transport (which does not close the link) and the
// audio sink. `teardown` is the orderly end: both tasks aborted, the stream processor stopped,
// the sink released and, when asked, the link closed.

#include <boost/asio/awaitable.hpp>
#include <optional>

#include "plugins/quorvelle/actor/owned_task.h"
#include "plugins/quorvelle/actor/stream_processor_handle.h"
#include "plugins/quorvelle/transport/ble/transport.h"

namespace tavio::quorvelle {

class ActiveConnection {
 public:
  ActiveConnection(ble::BleTransport transport, OwnedTask notify_task)
      : transport(std::move(transport)), notify_task(std::move(notify_task)) {}

  ActiveConnection(ActiveConnection&&) noexcept = default;
  ActiveConnection& operator=(ActiveConnection&&) noexcept = default;
  ~ActiveConnection();

  // Errors inside are dropped: a stream processor that is gone, a transport that cannot close,
  // tasks that already ended.
  static boost::asio::awaitable<void> teardown(ActiveConnection connection,
                                               const StreamProcessorHandle& stream_processor,
                                               bool disconnect);

  // Declared before the transport so that it is released after it.
  // Present only while an app-managed live stream runs.
  std::optional<AudioSender> audio_sink;
  ble::BleTransport transport;
  OwnedTask notify_task;
  OwnedTask adapter_events_task;
};

}  // namespace tavio::quorvelle
