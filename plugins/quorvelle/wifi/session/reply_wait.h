#pragma once
// The wait for one reply of the recorder on the Wi-Fi road: the first device text on the feed
// that contains a needle anywhere (the recorder's answer, or an echo of the command). Each
// notification that does not match restarts the silence limit; the overall limit still ends the
// wait when unrelated notifications (battery, storage) keep arriving.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "plugins/quorvelle/sync/exchange_stream.h"
#include "plugins/quorvelle/wifi/tcp_client.h"

namespace tavio::quorvelle::wifi {

struct ReplyWaitLimits {
  // Without any notification for this long the wait ends.
  runtime::Duration silence = std::chrono::seconds(30);
  runtime::Duration overall = std::chrono::seconds(120);
};

// The matching text; WifiTimeout "wait_for_<needle>" when either limit passes, Sync "BLE stream
// ended" when the feed ends.
AsyncResult<std::string> wait_for_reply(sync::ExchangeStream& feed, std::string_view needle,
                                        ReplyWaitLimits limits);

}  // namespace tavio::quorvelle::wifi
