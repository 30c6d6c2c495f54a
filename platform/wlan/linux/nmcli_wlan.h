#pragma once
// Wi-Fi through NetworkManager's command-line client. Each call runs nmcli (arguments passed one
// by one, no shell) in a process group of its own, so a run stopped at its time limit takes
// whatever it started with it.
//
// Hotspot profiles are added in memory only ("save no"), with autoconnect off and the pass
// phrase flagged as never saved; the pass phrase reaches nmcli only through a passwd-file in a
// private folder, which is removed as soon as the activation's run has ended (or been stopped).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/wlan/wlan.h"

namespace tavio::platform::wlan {

struct NmcliOptions {
  std::filesystem::path program = "nmcli";
  // Replaces PATH for finding the program (tests put a stand-in there).
  std::optional<std::string> search_path;
  // Where pass-phrase files are made; SecretFile::default_parent() when empty.
  std::filesystem::path secrets_parent;
};

class NmcliWlan final : public Wlan {
 public:
  explicit NmcliWlan(NmcliOptions options = {});

  AsyncWlanResult<std::optional<WlanConnection>> active_wifi_connection(
      runtime::Duration limit) override;
  AsyncWlanResult<std::string> add_hotspot_profile(std::string name, std::string ssid,
                                                   runtime::Duration limit) override;
  AsyncWlanResult<void> bring_up(std::string uuid, std::optional<std::string> passphrase,
                                 runtime::Duration limit) override;
  AsyncWlanResult<void> bring_down(std::string uuid, runtime::Duration limit) override;
  AsyncWlanResult<void> delete_profile(std::string uuid, runtime::Duration limit) override;

 private:
  // Standard output of a run that exited 0.
  AsyncWlanResult<std::string> run(std::vector<std::string> args, runtime::Duration limit);

  NmcliOptions options_;
};

}  // namespace tavio::platform::wlan
