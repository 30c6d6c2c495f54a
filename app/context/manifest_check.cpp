/*
 * Gathers the commands a manifest names, whether allowed or denied, into one set and the
 * registered ones into another, then takes the difference in each direction.
 */
#include "app/context/manifest_check.h"

#include <algorithm>
#include <set>

namespace tavio::app::context {

CommandSetDifference compare_commands(const PluginManifest& manifest,
                                      const std::vector<std::string_view>& registered) {
  std::set<std::string, std::less<>> named;
  for (const auto& [_, entry] : manifest.permissions) {
    named.insert(entry.allowed_commands.begin(), entry.allowed_commands.end());
    named.insert(entry.denied_commands.begin(), entry.denied_commands.end());
  }
  std::set<std::string, std::less<>> have(registered.begin(), registered.end());
  CommandSetDifference diff;
  // set_difference needs both inputs sorted by the same order; the two std::set objects give that
  // and drop repeats.
  std::set_difference(have.begin(), have.end(), named.begin(), named.end(),
                      std::back_inserter(diff.without_permission));
  std::set_difference(named.begin(), named.end(), have.begin(), have.end(),
                      std::back_inserter(diff.not_registered));
  return diff;
}

}  // namespace tavio::app::context
