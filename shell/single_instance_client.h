#pragma once
// The launching side of the single-instance facility: hands this launch's arguments to the
// instance listening on the per-user socket. Light on purpose: a second launch runs it before
// anything heavy starts, so handing a deep link over takes milliseconds.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavio::shell {

enum class HandOver {
  taken,          // a running instance took the arguments
  unconfirmed,    // it is there but did not confirm; a second instance must still not start
  foreign_peer,   // what listens belongs to another user: it is handed nothing
  stale_socket,   // a socket file nobody listens on (left by an instance that crashed)
  no_instance,    // no socket
};

// <runtime folder>/<identifier>/single-instance.sock
std::filesystem::path single_instance_socket(const std::filesystem::path& runtime_dir,
                                             const std::string& identifier);

// True when the folder holding the socket is a folder of this user closed to others.
bool is_private_socket_folder(const std::filesystem::path& folder);

// Sends {"args","cwd"} and waits for the "ok". Only an instance of this user is handed anything.
HandOver hand_over_to_running_instance(const std::filesystem::path& socket,
                                       const std::vector<std::string>& args,
                                       const std::string& cwd);

// Before the app is built: when an instance of `identifier` runs for this user, hands it the
// arguments and returns true. Checks nothing that needs the shell; false in every doubt (the
// single-instance plugin decides later, under its lock).
bool hand_over_early(const std::string& identifier, const std::vector<std::string>& args);

}  // namespace tavio::shell
