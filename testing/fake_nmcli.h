#pragma once
// A stand-in for NetworkManager's nmcli on a private PATH. It logs every run (its arguments, and
// the mode, folder mode and content of any passwd-file while that file exists), then runs the
// test's `behaviour` shell snippet, which sees the arguments as "$@" and its own folder as
// "$(dirname "$0")/..".

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "testing/temp_dir.h"

namespace tavio::testing {

struct FakeNmcliRun {
  std::vector<std::string> args;
  // Of the passwd-file, when one was given.
  std::string secret_path;
  std::string secret_mode;
  std::string folder_mode;
  std::string secret_content;  // line breaks shown as "|"
};

// The connection ids the behaviour below reports: the home network the computer is on, and the
// hotspot connection it adds.
inline constexpr const char* kFakeHomeConnection = "aaaaaaaa-0000-4000-8000-000000000001";
inline constexpr const char* kFakeHotspotConnection = "bbbbbbbb-0000-4000-8000-000000000002";

// nmcli on a computer that is on its Wi-Fi home network "Home" and can add a connection.
inline std::string nmcli_on_home_network() {
  return std::string("case \"$*\" in\n  *--active*) echo '") + kFakeHomeConnection +
         ":802-11-wireless:wlan0';;\n  *802-11-wireless.ssid*) echo 'Home';;\n" +
         "  *'connection add'*) echo \"Connection 'x' (" + kFakeHotspotConnection +
         ") successfully added.\";;\nesac";
}

// The same, whose "connection up" (the hotspot's join, the home network's return) waits while
// the file "hold" lies in the fake's folder, and leaves "held" there meanwhile.
inline std::string nmcli_that_holds_its_connection_up() {
  return std::string(R"SH(d="$(dirname "$0")/.."
case "$*" in
  *'connection up'*) while [ -f "$d/hold" ]; do : > "$d/held"; sleep 0.05; done;;
esac
)SH") + nmcli_on_home_network();
}

class FakeNmcli {
 public:
  explicit FakeNmcli(const std::string& behaviour);

  // For the search path of the Wi-Fi layer.
  std::filesystem::path bin_dir() const { return dir_ / "bin"; }
  // An empty folder for pass-phrase files.
  std::filesystem::path secrets_dir() const { return dir_ / "secrets"; }
  std::filesystem::path path(std::string_view name) const { return dir_ / name; }

  std::vector<FakeNmcliRun> runs() const;
  bool secrets_gone() const;

 private:
  TempDir dir_{"tavio-nmcli"};
};

}  // namespace tavio::testing
