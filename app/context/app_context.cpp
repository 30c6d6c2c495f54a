/*
 * Assembles the application context from literals and from the builders of windows, policy, asset
 * scope, capabilities and access table. Only the access table can fail, and its error then becomes
 * the result of the whole call. The embedded pages come in from the caller, so a context can be
 * built around other assets than the linked ones.
 */
#include "app/context/app_context.h"

#include "app/context/app_identity.h"

#include "app/context/asset_table/embedded_assets.h"
#include "app/context/capabilities.h"
#include "app/context/command_access_table.h"
#include "app/context/linked_asset_tables.h"
#include "app/context/security_policy.h"
#include "app/context/windows.h"

namespace tavio::app::context {

std::unique_ptr<EmbeddedAssets> embedded_assets() {
  return std::make_unique<EmbeddedAssets>(linked_asset_tables());
}

std::expected<AppContext, ContextError> generate_context(std::unique_ptr<EmbeddedAssets> assets) {
  AppContext context;
  context.shell.app = {"Tavio", "2.2.0", std::string(kAppIdentifier)};
  context.main_binary_name = "Tavio";
  context.package = {"Tavio", {2, 2, 0, "", ""}, "Tavio Dev", "Tavio Velmar", "app"};
  context.shell.windows = window_definitions();
  context.shell.csp = content_security_policy();
  // Ownership passes from the caller's unique_ptr to a shared, read-only one; a null argument
  // simply gives a null pointer here.
  context.shell.assets = std::shared_ptr<const EmbeddedAssets>(std::move(assets));
  context.shell.asset_scope = asset_protocol_scope();
  context.shell.deep_link = {"com.company.taviovelmar", {"taviovelmar"}};
  for (const auto& capability : built_in_capabilities())
    context.capabilities.push_back(capability.identifier);
  context.build = {"../out", "http://localhost:3000/"};
  context.bundle = {{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                     "icons/icon.icns", "icons/icon.ico"},
                    {"binaries/ffmpeg"}};

  // On failure the half-filled context is dropped, together with the assets already moved into it.
  auto access = build_command_access();
  if (!access) return std::unexpected(access.error());
  context.access = *access;
  context.shell.access = *access;
  return context;
}

}  // namespace tavio::app::context
