#include "plugins/quorvelle/actor/active_connection.h"

namespace tavio::quorvelle {

ActiveConnection::~ActiveConnection() {
  // The tasks first, so neither reports on a link this record no longer owns.
  notify_task.abort();
  adapter_events_task.abort();
  // An aborted task may keep the road a while: the stream's input goes with the link.
  if (audio) audio->detach();
}

boost::asio::awaitable<void> ActiveConnection::teardown(
    ActiveConnection connection, const StreamProcessorHandle& stream_processor, bool disconnect) {
  connection.notify_task.abort();
  connection.adapter_events_task.abort();
  // Every teardown stops the stream processor, whether or not a stream runs: a live stream can
  // only belong to the link that is going.
  (void)co_await stream_processor.stop();
  connection.audio->detach();
  if (disconnect) (void)co_await connection.transport.disconnect();
}

}  // namespace tavio::quorvelle
