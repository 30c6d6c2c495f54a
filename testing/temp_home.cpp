/*
 * Builds the directory tree, then points each variable at its folder after recording the old
 * value. The destructor body restores the environment before the member root_ deletes the tree, so
 * the variables stop naming it first.
 */
#include "testing/temp_home.h"

#include <stdlib.h>

#include <array>
#include <cstdlib>

namespace tavio::testing {

TempHome::TempHome() : root_("tavio-home") {
  namespace fs = std::filesystem;
  const std::array<std::pair<const char*, fs::path>, 6> vars{{
      {"HOME", home()},
      {"XDG_DATA_HOME", data_home()},
      {"XDG_CONFIG_HOME", config_home()},
      {"XDG_CACHE_HOME", cache_home()},
      {"XDG_STATE_HOME", state_home()},
      {"XDG_RUNTIME_DIR", runtime_dir()},
  }};
  for (const auto& [name, dir] : vars) {
    fs::create_directories(dir);
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, dir.c_str(), 1);
  }
  // create_directories leaves the mode to the umask, so the owner-only mode that XDG_RUNTIME_DIR
  // requires is set explicitly.
  fs::permissions(runtime_dir(), fs::perms::owner_all, fs::perm_options::replace);
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

}  // namespace tavio::testing
