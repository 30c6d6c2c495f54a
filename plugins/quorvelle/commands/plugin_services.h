#pragma once
// What the plugin's set-up hands every command besides managed state: the machine's pieces the
// commands reach without the device manager. Built once at set-up; tests build their own. New
// commands add their pieces here.

#include <functional>
#include <memory>
#include <string>

#include "plugins/quorvelle/commands/network_settings_commands.h"
#include "plugins/quorvelle/crypto/keychain.h"

namespace tavio::shell {
class ProcessLauncher;
}

namespace tavio::quorvelle {

struct QuorvelleServices {
  // Blocking: whether the Bluetooth radio is on (true also when the query itself fails). Runs on
  // the blocking pool.
  std::function<bool()> bluetooth_radio_on;
  // The recorder's credential-store entries; connect reads the stored binding code.
  std::shared_ptr<DeviceKeychain> keychain;
  // Sent by connect when neither the UI nor the store gives a code: the recordings' fallback
  // key. A secret: never logged.
  std::string default_binding_code;
  // Starts the settings pages' programs; none means the system's.
  std::shared_ptr<shell::ProcessLauncher> launcher;
  SettingsPages settings_pages = SettingsPages::builtin();
  NetworkCheckSettings network_check = NetworkCheckSettings::builtin();
};

}  // namespace tavio::quorvelle
