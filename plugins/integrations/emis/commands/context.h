#pragma once
// What the EMIS commands are built with: the factory that connects a client and the limits
// that keep a stuck worker from holding a command, the state lock or the exit forever.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>

#include "plugins/integrations/emis/com/client.h"
#include "plugins/integrations/emis/commands/config.h"

namespace tavio::emis {

using EmisClientFactory = std::function<std::expected<EmisClient, EmisError>(EmisConfig)>;

struct EmisCommandContext {
  EmisClientFactory connect = connect_emis_client;
  // A request's send and reply together.
  std::chrono::milliseconds reply_limit{60'000};
  // Joining a released client's worker; also bounds disconnect's wait for room for Shutdown.
  std::chrono::milliseconds join_limit{5'000};
};

using CommandContext = std::shared_ptr<const EmisCommandContext>;

}  // namespace tavio::emis
