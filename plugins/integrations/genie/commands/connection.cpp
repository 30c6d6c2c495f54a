// The connection commands: connect, close, the server's version and its practitioners.

#include <cmath>
#include <string>

#include "base/log.h"
#include "net/url.h"
#include "plugins/integrations/common/call_args.h"
#include "plugins/integrations/common/command_frame.h"
#include "plugins/integrations/genie/api/crash_reports.h"
#include "base/number_text.h"
#include "plugins/integrations/genie/api/session.h"
#include "plugins/integrations/genie/api/state.h"
#include "plugins/integrations/genie/commands/commands.h"
#include "plugins/integrations/genie/commands/frame.h"
#include "plugins/integrations/genie/commands/session_closer.h"

namespace tavio::genie {
namespace {

using boost::asio::awaitable;
using Json = nlohmann::ordered_json;
using JsonResult = std::expected<Json, GenieError>;

// Opens the session on a new client; the client is kept only when this succeeds.
awaitable<std::expected<std::string, GenieError>> open_session(const GenieClient& client) {
  co_return co_await client.connect();
}

// The server's version as the UI reads it: the shortest decimal that reads back as the same
// 32-bit value (19.3, not 19.299999237060547); null when it is not a finite number.
Json version_json(float version) {
  if (!std::isfinite(version)) return nullptr;
  return std::stod(format_f32(version));
}

awaitable<JsonResult> version_of(GenieClient client) {
  std::function<awaitable<std::expected<float, GenieError>>()> attempt = [client]() {
    return client.get_version();
  };
  auto version = co_await with_session_renewal<float>(client.soap(), std::move(attempt));
  if (!version) co_return std::unexpected(std::move(version).error());
  co_return version_json(*version);
}

awaitable<JsonResult> practitioners_of(GenieClient client) {
  std::function<awaitable<std::expected<std::vector<Practitioner>, GenieError>>()> attempt =
      [client]() { return client.get_practitioners(); };
  auto list =
      co_await with_session_renewal<std::vector<Practitioner>>(client.soap(), std::move(attempt));
  if (!list) co_return std::unexpected(std::move(list).error());
  Json out = Json::array();
  for (const auto& practitioner : *list) out.push_back(to_json(practitioner));
  TAVIO_DEBUG(kIpcTarget, "Returning {} practitioners", out.size());
  co_return out;
}

awaitable<JsonResult> close_session(GenieClient client) {
  auto closed = co_await client.close();
  if (!closed) co_return std::unexpected(std::move(closed).error());
  TAVIO_INFO(kIpcTarget, "Genie connection closed successfully");
  co_return Json(nullptr);
}

}  // namespace

awaitable<void> connect_command(shell::Call call, CommandContext context) {
  integrations::CallArgs args(call);
  auto url = args.text("instanceUrl");
  if (!url) {
    call.reject(url.error());
    co_return;
  }
  auto sender = args.text("sender");
  if (!sender) {
    call.reject(sender.error());
    co_return;
  }
  auto password = args.text("password");
  if (!password) {
    call.reject(password.error());
    co_return;
  }
  // The address is logged without any user information or query it might carry.
  TAVIO_INFO(kIpcTarget, "connect called for instance_url: {}", net::redact_url(*url));

  auto client = GenieClient::create(*url, *sender, std::move(*password), context->settings);
  std::expected<std::string, GenieError> id = std::unexpected(GenieError::not_connected());
  if (client) {
    id = co_await open_session(*client);
  } else {
    id = std::unexpected(client.error());
  }
  if (!id) {
    // The sender is the clinician's login name: it stays out of the error line and the crash
    // report, which both reach the crash-report service.
    auto text = "Connection to Genie failed: " + id.error().message();
    TAVIO_ERROR(kIpcTarget, "{}", text);
    if (context->settings.crash_reports) {
      context->settings.crash_reports->capture_message(CrashLevel::error, text, {});
    }
    {
      call.reject_ordered(to_json(id.error()));
      co_return;
    }
  }
  TAVIO_INFO(kIpcTarget, "Successfully connected to Genie at {}", net::redact_url(*url));
  auto state = call.app.state<GenieState>();
  auto replaced = co_await state->replace(std::move(*client));
  // A replaced client's session would otherwise stay open on the server, idle.
  if (replaced) close_in_background(call.app.runtime(), std::move(*replaced), context->close_limit);
  call.resolve(std::move(*id));
}

awaitable<void> close_command(shell::Call call, CommandContext) {
  TAVIO_INFO(kIpcTarget, "close called");
  // close has a frame of its own: it empties the state before it talks to the server and
  // never renews or retries.
  auto state = call.app.state<GenieState>();
  integrations::FrameLines lines{kIpcTarget, "close called but not connected", "close failed: "};
  auto connection = state->take();
  integrations::FrameOperation<GenieClient, GenieError> operation = close_session;
  co_await integrations::run_command_frame<GenieClient, GenieError>(
      std::move(call), std::move(lines), std::move(connection), GenieError::not_connected(),
      std::move(operation));
}

awaitable<void> get_version_command(shell::Call call, CommandContext) {
  TAVIO_DEBUG(kIpcTarget, "get_version called");
  GenieCommandOperation operation = version_of;
  co_await run_genie_command(std::move(call), "get_version", std::move(operation));
}

awaitable<void> get_practitioners_command(shell::Call call, CommandContext) {
  TAVIO_DEBUG(kIpcTarget, "get_practitioners called");
  GenieCommandOperation operation = practitioners_of;
  co_await run_genie_command(std::move(call), "get_practitioners", std::move(operation));
}

}  // namespace tavio::genie
