#include "plugins/integrations/genie/commands/frame.h"

#include "plugins/integrations/common/command_frame.h"
#include "plugins/integrations/genie/api/state.h"

namespace tavio::genie {

boost::asio::awaitable<void> run_genie_command(shell::Call call, std::string name,
                                               GenieCommandOperation operation) {
  auto state = call.app.state<GenieState>();
  integrations::FrameLines lines{kIpcTarget, name + " called but not connected",
                                 name + " failed: "};
  auto connection = state->client();
  co_await integrations::run_command_frame<GenieClient, GenieError>(
      std::move(call), std::move(lines), std::move(connection), GenieError::not_connected(),
      std::move(operation));
}

}  // namespace tavio::genie
