#pragma once
// The computer's Wi-Fi, as far as joining a device's own hotspot needs it: which Wi-Fi
// connection is up, and hotspot profiles that the program adds, brings up with a pass phrase,
// brings down and deletes again. A profile is addressed by the UUID the network manager gave it,
// never by its network name, so a user's own profile for the same network is never touched.
//
// A pass phrase is handed over only to bring a profile up: profiles hold no secret, and the
// pass phrase never reaches a command line, a log line or a file left behind. Every call runs
// under the caller's time limit; a call past it is stopped (with whatever it started).

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/clock.h"

namespace tavio::platform::wlan {

// A saved connection profile: its UUID, and the network name it joins (for the logs).
struct WlanConnection {
  std::string uuid;
  std::string ssid;
  friend bool operator==(const WlanConnection&, const WlanConnection&) = default;
};

struct WlanFailure {
  enum class Kind {
    cannot_start,  // the tool could not be run; `text` is the system's error text
    exit_status,   // it ended unsuccessfully; `text` is its exit status text
    timed_out,     // it was stopped at the time limit; `text` is "timed out"
    bad_answer,    // it succeeded but its answer could not be read; `text` says what was missing
  };
  Kind kind = Kind::cannot_start;
  std::string text;
  // exit_status: the tool's standard error, invalid UTF-8 replaced, trimmed at both ends.
  std::string error_output;
  friend bool operator==(const WlanFailure&, const WlanFailure&) = default;
};

template <typename T>
using WlanResult = std::expected<T, WlanFailure>;
template <typename T>
using AsyncWlanResult = boost::asio::awaitable<WlanResult<T>>;

// A connection UUID as the network manager writes it: 8-4-4-4-12 hexadecimal digits.
bool is_connection_uuid(std::string_view text);

// "exit code: 1"; a program ended by a signal: "ended by signal 9".
std::string exit_status_text(std::optional<int> exit_code, int signal);

class Wlan {
 public:
  virtual ~Wlan() = default;

  // The first Wi-Fi connection that is up and names a network; none when there is no such one.
  virtual AsyncWlanResult<std::optional<WlanConnection>> active_wifi_connection(
      runtime::Duration limit) = 0;

  // A profile called `name` for the WPA2 network `ssid` that holds no secret (it is asked for
  // when the profile is brought up and never saved) and never connects on its own. Its UUID.
  virtual AsyncWlanResult<std::string> add_hotspot_profile(std::string name, std::string ssid,
                                                           runtime::Duration limit) = 0;

  // Activates the profile; `passphrase` is handed to the network manager for this activation
  // only. Without one the profile's own (saved) secrets apply, as for a user's profile.
  virtual AsyncWlanResult<void> bring_up(std::string uuid, std::optional<std::string> passphrase,
                                         runtime::Duration limit) = 0;

  // Deactivates the profile only; other connections stay up.
  virtual AsyncWlanResult<void> bring_down(std::string uuid, runtime::Duration limit) = 0;

  virtual AsyncWlanResult<void> delete_profile(std::string uuid, runtime::Duration limit) = 0;
};

// NetworkManager through nmcli; the scripted simulation when TAVIO_PLATFORM is "sim". TAVIO_WLAN
// ("nmcli" or "sim") chooses regardless of TAVIO_PLATFORM.
std::shared_ptr<Wlan> make_wlan();

}  // namespace tavio::platform::wlan
