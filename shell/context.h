#pragma once
// What the shell is built with: the application's identity, its windows, its web-content
// policy and tables. The application context (generated at start-up) fills it; tests build
// small ones by hand.

#include <memory>
#include <string>
#include <vector>

#include "shell/assets.h"
#include "shell/command_access.h"
#include "shell/window_config.h"

namespace tavio::shell {

struct AppInfo {
  std::string product_name = "Tavio";
  std::string version = "0.0.0";
  // Reverse-domain identifier; the per-application folders are named after it.
  std::string identifier = "com.Tavio.dev";
};

struct DeepLinkConfig {
  std::string desktop_name;          // name of the .desktop entry that handles the schemes
  std::vector<std::string> schemes;  // lower-case URL schemes
};

struct Context {
  AppInfo app;
  std::vector<WindowConfig> windows;  // created in this order when the loop starts
  CspPolicy csp;
  std::shared_ptr<const AssetSource> assets;  // null: every page request is not found
  // Allow-list of the asset scheme: patterns over the path variables ($HOME, $APPDATA,
  // $LOCALDATA, $APPLOCALDATA, $APPCONFIG, $APPCACHE, $APPLOG, $DATA, $CONFIG, $CACHE,
  // $TEMP, $RESOURCE), "**" any depth, "*" one name.
  std::vector<std::string> asset_scope;
  std::shared_ptr<const CommandAccess> access;  // null: no plugin command is admitted
  DeepLinkConfig deep_link;
};

}  // namespace tavio::shell
