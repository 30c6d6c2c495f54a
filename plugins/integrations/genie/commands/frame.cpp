/*
 * Carries a Genie data command from its arguments to its answer. A name search first reads its two
 * texts, then wraps them with the search into an operation that needs nothing but a client, and
 * joins the path of the other commands. That path takes the current client from the shared
 * `GenieState` and leaves the answer to the common command frame, which also gets the error for a
 * missing connection.
 */
#include "plugins/integrations/genie/commands/frame.h"

#include "base/log.h"
#include "base/try.h"
#include "plugins/integrations/common/call_args.h"
#include "plugins/integrations/common/command_frame.h"
#include "plugins/integrations/genie/api/state.h"

namespace tavio::genie {

// The last name is read first, so it is the one reported when both are unusable. Empty texts are
// not refused here.
std::expected<NameSearch, nlohmann::json> read_name_search(const shell::Call& call) {
  integrations::CallArgs args(call);
  NameSearch names;
  names.last_name = TAVIO_TRY(args.text("last_name"));
  names.first_name = TAVIO_TRY(args.text("first_name"));
  return names;
}

boost::asio::awaitable<void> run_genie_command(shell::Call call, std::string name,
                                               GenieCommandOperation operation) {
  auto state = call.app.state<GenieState>();
  integrations::FrameLines lines{kIpcTarget, name + " called but not connected",
                                 name + " failed: "};
  // State and client must be taken before `call` is moved into the frame, since the state is
  // reached through `call.app`.
  auto connection = state->client();
  co_await integrations::run_command_frame<GenieClient, GenieError>(
      std::move(call), std::move(lines), std::move(connection), GenieError::not_connected(),
      std::move(operation));
}

boost::asio::awaitable<void> run_name_search_command(shell::Call call, std::string name,
                                                     NameSearchOperation search) {
  auto names = read_name_search(call);
  if (!names) {
    call.reject(names.error());
    co_return;
  }
  TAVIO_DEBUG(kIpcTarget, "{} called", name);
  TAVIO_TRACE(kIpcTarget, "Search params: last_name=[{} bytes], first_name=[{} bytes]",
              names->last_name.size(), names->first_name.size());
  // The names are passed on as a copy, so the operation can be run more than once.
  GenieCommandOperation operation = [names = std::move(*names),
                                     search = std::move(search)](GenieClient client) {
    return search(std::move(client), names);
  };
  co_await run_genie_command(std::move(call), std::move(name), std::move(operation));
}

}  // namespace tavio::genie
