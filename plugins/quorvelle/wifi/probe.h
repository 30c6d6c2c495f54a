#pragma once
// Proof that the recorder's data endpoint answers once the computer is on its hotspot: a few
// TCP connections, each closed at once without sending anything. The recorder can switch its
// hotspot off meanwhile ("MCU&WIFIC"); the set-up raises a shared flag then, looked at before
// every attempt.

#include <atomic>
#include <memory>
#include <string_view>

#include "plugins/quorvelle/wifi/tcp_client.h"

namespace tavio::quorvelle::wifi {

using HotspotShutdown = std::shared_ptr<const std::atomic<bool>>;

struct ProbeTiming {
  // Between bringing the hotspot up and the first attempt (used by the join).
  runtime::Duration settle = std::chrono::milliseconds(500);
  int attempts = 15;
  runtime::Duration attempt = std::chrono::seconds(1);
  runtime::Duration pause = std::chrono::milliseconds(500);
};

// WifiConnectionFailed "connectivity probe failed after 15 attempts: <last error>", or the
// "(MCU&WIFIC)" failure when the flag is up before an attempt.
// Parameters are owned: the probe may be started as a task of its own.
AsyncResult<void> verify_connectivity(std::string address, HotspotShutdown hotspot_shutdown,
                                      ProbeTiming timing = {});

}  // namespace tavio::quorvelle::wifi
