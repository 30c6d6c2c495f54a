#include "plugins/quorvelle/wifi/probe.h"

#include <fmt/format.h>

#include "base/log.h"
#include "plugins/quorvelle/wifi/tcp_endpoint.h"
#include "runtime/time.h"

namespace tavio::quorvelle::wifi {
namespace {

using log::Level;

constexpr std::string_view kProbeTarget = "quorvelle::wifi::connection";

}  // namespace

AsyncResult<void> verify_connectivity(std::string address, HotspotShutdown hotspot_shutdown,
                                      ProbeTiming timing) {
  const std::string& addr = address;
  TAVIO_LOG_FIELDS(Level::debug, kProbeTarget, ({{"addr", addr}}),
                   "verifying WiFi connectivity via TCP probe");
  std::string last_error;
  for (int attempt = 1; attempt <= timing.attempts; ++attempt) {
    if (hotspot_shutdown && hotspot_shutdown->load()) {
      TAVIO_WARN(kProbeTarget, "TCP probe aborted \u2014 hotspot shut down (MCU&WIFIC)");
      co_return std::unexpected(QuorvelleError::with_text(
          QuorvelleError::Kind::WifiConnectionFailed,
          "device shut down WiFi hotspot during connectivity verification (MCU&WIFIC)"));
    }
    auto connected = co_await connect_with_limit(addr, timing.attempt);
    if (connected) {
      TAVIO_LOG_FIELDS(Level::debug, kProbeTarget, ({{"attempt", std::to_string(attempt)}}),
                       "WiFi connectivity verified");
      boost::system::error_code ignored;
      connected->close(ignored);
      co_return Result<void>();
    }
    if (connected.error().timed_out) {
      TAVIO_LOG_FIELDS(Level::debug, kProbeTarget, ({{"attempt", std::to_string(attempt)}}),
                       "TCP probe attempt timed out, retrying");
      last_error = "timeout";
    } else {
      last_error = connected.error().error.message();
      TAVIO_LOG_FIELDS(Level::debug, kProbeTarget,
                       ({{"attempt", std::to_string(attempt)}, {"error", last_error}}),
                       "TCP probe attempt failed, retrying");
    }
    if (attempt < timing.attempts) co_await runtime::sleep(timing.pause);
  }
  co_return std::unexpected(QuorvelleError::with_text(
      QuorvelleError::Kind::WifiConnectionFailed,
      fmt::format("connectivity probe failed after {} attempts: {}", timing.attempts, last_error)));
}

}  // namespace tavio::quorvelle::wifi
