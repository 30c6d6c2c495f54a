/*
 * Takes values out of the text that nmcli prints: the fields of a line, the Wi-Fi connections of a
 * listing, a single value, and the UUID in the answer to an add. The functions keep no state, and
 * finding nothing gives an empty result rather than an error.
 */
#include "platform/wlan/linux/nmcli_output.h"

#include <algorithm>
#include <unordered_set>

#include "platform/wlan/wlan.h"

namespace tavio::platform::wlan::nmcli {
namespace {

constexpr std::string_view kWifiTypes[] = {"802-11-wireless", "wifi"};

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Text without a final line feed ends here. Going on would compute npos + 1, which wraps to 0,
    // and the same line would be read forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::vector<std::string> split_terse_line(std::string_view line) {
  // Starting with one field makes n separators give n + 1 fields, so an empty line has one empty
  // field.
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\' && i + 1 < line.size() && (line[i + 1] == ':' || line[i + 1] == '\\')) {
      fields.back().push_back(line[++i]);
    } else if (c == ':') {
      fields.emplace_back();
    } else {
      fields.back().push_back(c);
    }
  }
  return fields;
}

std::vector<std::string> wifi_connection_uuids(std::string_view listing) {
  std::vector<std::string> uuids;
  // The listing comes from outside: each line costs the same however many came before it.
  std::unordered_set<std::string> seen;
  for (const auto line : lines_of(listing)) {
    auto fields = split_terse_line(line);
    if (fields.size() < 2 || fields[0].empty()) continue;
    if (std::ranges::find(kWifiTypes, std::string_view(fields[1])) == std::end(kWifiTypes))
      continue;
    // insert() copies the UUID, which leaves it intact for the move that follows.
    if (!seen.insert(fields[0]).second) continue;
    uuids.push_back(std::move(fields[0]));
  }
  return uuids;
}

std::string single_value(std::string_view output) {
  // nmcli ends the value with a line feed alone; a carriage return before it is the value's
  // own (a network name may hold one).
  if (!output.empty() && output.back() == '\n') output.remove_suffix(1);
  std::string value;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\\' && i + 1 < output.size() &&
        (output[i + 1] == ':' || output[i + 1] == '\\'))
      ++i;
    value.push_back(output[i]);
  }
  return value;
}

std::optional<std::string> added_connection_uuid(std::string_view output) {
  // A UUID has 36 characters, so its "(" stands 37 before the ")". With close at 37 the "(" is at
  // index 0; anything smaller would make the subtractions wrap.
  for (auto close = output.rfind(')'); close != std::string_view::npos && close >= 37;
       close = output.rfind(')', close - 1)) {
    const auto candidate = output.substr(close - 36, 36);
    if (output[close - 37] == '(' && is_connection_uuid(candidate)) return std::string(candidate);
  }
  return std::nullopt;
}

}  // namespace tavio::platform::wlan::nmcli
