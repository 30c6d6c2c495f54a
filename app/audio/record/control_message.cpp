#include "app/audio/record/control_message.h"

namespace tavio::app::audio {

boost::asio::awaitable<std::expected<ControlMessage, runtime::ChannelError>> receive_control_message(
    ControlReceiver& receiver) {
  co_return co_await receiver.recv();
}

}  // namespace tavio::app::audio
