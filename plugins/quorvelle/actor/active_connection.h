#pragma once
// The device manager's one live link to the recorder: the transport every device command goes
// over, and what lives exactly as long as that link (the notify task, the adapter-event task,
// and the road of the link's live audio, which the notify task feeds and which holds the input
// of an app-managed live stream while one runs).
//
// Letting a record go (replacing or clearing the manager's slot) aborts the notify task, then
// the adapter-event task, lets the stream's input go and releases the transport (which does not
// close the link). `teardown` is the orderly end: both tasks aborted, the stream processor
// stopped, the input let go and, when asked, the link closed.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "plugins/quorvelle/actor/live_audio_relay.h"
#include "plugins/quorvelle/actor/owned_task.h"
#include "plugins/quorvelle/actor/stream_processor_handle.h"
#include "plugins/quorvelle/transport/ble/transport.h"

namespace tavio::quorvelle {

class ActiveConnection {
 public:
  ActiveConnection(ble::BleTransport transport, OwnedTask notify_task,
                   std::shared_ptr<LiveAudioRelay> audio = std::make_shared<LiveAudioRelay>())
      : audio(std::move(audio)),
        transport(std::move(transport)),
        notify_task(std::move(notify_task)) {}

  ActiveConnection(ActiveConnection&&) noexcept = default;
  ActiveConnection& operator=(ActiveConnection&&) noexcept = default;
  ~ActiveConnection();

  // Errors inside are dropped: a stream processor that is gone, a transport that cannot close,
  // tasks that already ended.
  static boost::asio::awaitable<void> teardown(ActiveConnection connection,
                                               const StreamProcessorHandle& stream_processor,
                                               bool disconnect);

  // True while an app-managed live stream takes the link's audio.
  bool streaming() const { return audio && audio->streaming(); }

  // Shared with the notify task, which pushes every audio packet into it.
  std::shared_ptr<LiveAudioRelay> audio;
  ble::BleTransport transport;
  OwnedTask notify_task;
  OwnedTask adapter_events_task;
};

}  // namespace tavio::quorvelle
