#pragma once
// What the Genie commands are built with: the settings of every client they create and the
// limits of their own work.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "plugins/integrations/genie/api/connection.h"

namespace tavio::genie {

struct GenieCommandContext {
  // The namespace, certificate policy and crash-report service of every client `connect` makes.
  GenieSettings settings;
  // How long closing a session nobody uses any more (replaced, or left at exit) may take.
  std::chrono::milliseconds close_limit{3000};
  // Where the local Genie client keeps its link file (nothing: it cannot be found).
  std::function<std::optional<std::filesystem::path>()> link_file;
};

}  // namespace tavio::genie
