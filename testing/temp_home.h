#pragma once
// Points HOME and the XDG base folders at a fresh temporary tree while it lives, and puts the
// previous values back afterwards (unset ones are unset again).
//   <root>/home                      HOME
//   <root>/home/.local/share         XDG_DATA_HOME
//   <root>/home/.config              XDG_CONFIG_HOME
//   <root>/home/.cache               XDG_CACHE_HOME
//   <root>/home/.local/state         XDG_STATE_HOME
//   <root>/runtime (mode 0700)       XDG_RUNTIME_DIR
// The environment is process-wide: only one TempHome may live at a time.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/temp_dir.h"

namespace tavio::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path home() const { return root() / "home"; }
  std::filesystem::path data_home() const { return home() / ".local/share"; }
  std::filesystem::path config_home() const { return home() / ".config"; }
  std::filesystem::path cache_home() const { return home() / ".cache"; }
  std::filesystem::path state_home() const { return home() / ".local/state"; }
  std::filesystem::path runtime_dir() const { return root() / "runtime"; }

 private:
  TempDir root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A test fixture with a TempHome in place for each test.
class TempHomeTest : public ::testing::Test {
 protected:
  TempHome temp_home_;
};

}  // namespace tavio::testing
