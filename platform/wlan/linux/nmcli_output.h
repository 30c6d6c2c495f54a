#pragma once
// Reading nmcli's terse output: fields separated by ":", with ":" and "\" inside a value
// escaped by "\" (the --escape yes form), one record a line.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavio::platform::wlan::nmcli {

// One terse line split into its unescaped fields. A "\" before any other character, or at the
// end, stands for itself.
std::vector<std::string> split_terse_line(std::string_view line);

// The UUIDs of the Wi-Fi connections in a listing of "UUID:TYPE:DEVICE" lines, in the listed
// order, each once (in time linear in the listing). Lines of other types, without a UUID or with
// too few fields are passed over.
std::vector<std::string> wifi_connection_uuids(std::string_view listing);

// The single value printed by --get-values: the output without its final line feed, unescaped.
// Any other character, a carriage return included, belongs to the value.
std::string single_value(std::string_view output);

// The UUID of the connection that "connection add" reports: the last one that stands in
// parentheses (the profile's name comes before it and cannot hold one).
std::optional<std::string> added_connection_uuid(std::string_view output);

}  // namespace tavio::platform::wlan::nmcli
