#pragma once
// The program's folders all hang off HOME. Without it (a service manager, `env -i`) they would
// land in the shared temporary folder or the current folder, so a missing HOME is taken from
// the password database before anything reads it.

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace tavio::app {

// The home folder of the user running the program, from the password database.
using HomeLookup = std::function<std::optional<std::string>()>;
std::optional<std::string> password_database_home();

// Sets HOME from `lookup` when it is unset, empty or not absolute; the error is the message to
// refuse the start with. Call before any other thread starts.
std::expected<void, std::string> ensure_home_variable(const HomeLookup& lookup = password_database_home);

}  // namespace tavio::app
