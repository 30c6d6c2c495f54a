#include "plugins/quorvelle/wifi/session/reply_wait.h"

#include <algorithm>
#include <variant>

#include "plugins/quorvelle/protocol/text_protocol.h"
#include "runtime/time.h"

namespace tavio::quorvelle::wifi {

AsyncResult<std::string> wait_for_reply(sync::ExchangeStream& feed, std::string_view needle,
                                        ReplyWaitLimits limits) {
  const auto overall_deadline = runtime::saturating_add(runtime::now(), limits.overall);
  for (;;) {
    const auto deadline =
        std::min(runtime::saturating_add(runtime::now(), limits.silence), overall_deadline);
    auto next = co_await feed.next(deadline);
    if (std::holds_alternative<sync::DeadlinePassed>(next)) {
      co_return std::unexpected(QuorvelleError::wifi_timeout("wait_for_" + std::string(needle)));
    }
    if (std::holds_alternative<sync::StreamEnded>(next)) {
      co_return std::unexpected(QuorvelleError::sync("BLE stream ended"));
    }
    const auto& notification = std::get<ble::GattNotification>(next);
    auto text = protocol::decode_device_text(notification.value);
    if (text && text->find(needle) != std::string::npos) co_return std::move(*text);
  }
}

}  // namespace tavio::quorvelle::wifi
