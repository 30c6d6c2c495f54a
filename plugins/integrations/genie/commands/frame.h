#pragma once
// The frame of the Genie data commands: the shared command frame with the client copied out of
// GenieState and the command's own lines ("NAME called but not connected", "NAME failed: ...").
// Operations renew an expired session once and retry once (with_session_renewal, inside the
// facades or given here for the client's own operations).

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "plugins/integrations/genie/api/connection.h"
#include "plugins/integrations/genie/api/error.h"
#include "shell/call.h"

namespace tavio::genie {

inline constexpr std::string_view kIpcTarget = "genie::ipc";

using GenieCommandOperation =
    std::function<boost::asio::awaitable<std::expected<nlohmann::ordered_json, GenieError>>(
        GenieClient)>;

// The two texts of a name search, "last_name" then "first_name".
struct NameSearch {
  std::string last_name;
  std::string first_name;
};
std::expected<NameSearch, nlohmann::json> read_name_search(const shell::Call& call);

boost::asio::awaitable<void> run_genie_command(shell::Call call, std::string name,
                                               GenieCommandOperation operation);

using NameSearchOperation = std::function<
    boost::asio::awaitable<std::expected<nlohmann::ordered_json, GenieError>>(GenieClient,
                                                                              NameSearch)>;

// A command that searches by the two names: reads them, logs the call (the names are personal
// data: their lengths only) and runs `search` in the Genie frame.
boost::asio::awaitable<void> run_name_search_command(shell::Call call, std::string name,
                                                     NameSearchOperation search);

}  // namespace tavio::genie
