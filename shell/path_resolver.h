#pragma once
// The folders the program keeps its files in, mapped to the XDG layout: local application
// data -> $XDG_DATA_HOME (~/.local/share), roaming application data and configuration ->
// $XDG_CONFIG_HOME (~/.config), cache -> $XDG_CACHE_HOME (~/.cache); the per-application
// folders are those plus the identifier. XDG variables that are empty or relative are ignored,
// as the XDG rules say.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/error.h"

namespace tavio::shell {

enum class BaseDirectory {
  home,
  data,        // roaming application data
  local_data,  // local application data
  config,
  cache,
  temp,
  runtime,
  app_data,
  app_local_data,
  app_config,
  app_cache,
  app_log,
  resource,  // the folder of the executable
};

// "Home", "Data", "LocalData", "AppData", "AppLocalData", ... (the names pages use).
std::optional<BaseDirectory> parse_base_directory(std::string_view name);
std::string_view base_directory_name(BaseDirectory dir);

class PathResolver {
 public:
  struct Environment {
    std::optional<std::string> home;
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> xdg_config_home;
    std::optional<std::string> xdg_cache_home;
    std::optional<std::string> xdg_runtime_dir;
    std::optional<std::string> tmpdir;
    std::optional<std::string> executable_dir;
    // Read from this process's environment.
    static Environment from_process();
  };

  PathResolver(std::string identifier, Environment env);

  Result<std::filesystem::path> resolve(BaseDirectory dir) const;
  // "$HOME", "$APPDATA", "$LOCALDATA", "$APPLOCALDATA", "$DATA", "$CONFIG", "$CACHE",
  // "$APPCONFIG", "$APPCACHE", "$APPLOG", "$TEMP", "$RUNTIME", "$RESOURCE" (without the
  // dollar sign as well).
  Result<std::filesystem::path> variable(std::string_view name) const;
  const std::string& identifier() const { return identifier_; }

 private:
  std::string identifier_;
  Environment env_;
};

}  // namespace tavio::shell
