/*
 * Turns executable names into the entries of the audio-session list. All display names are worked
 * out and counted before any entry is built, because a process id is added only when two or more
 * entries share a name. The finished entries are then sorted on a lower-cased copy of that final
 * name, id included.
 */
#include "app/audio/windows_audio_sessions/process_naming.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "base/unicode_case.h"

namespace tavio::app::audio {

using unicode::to_lower_full;
using unicode::upper_first;

std::string process_display_name(std::string_view exe_name, std::uint32_t pid) {
  if (exe_name.empty()) return fmt::format("Process {}", pid);
  // Matching is case-sensitive and stops at the first suffix found, so "player.exe.exe" becomes
  // "Player.exe" and "CHROME.EXE" keeps its ending.
  for (std::string_view suffix : {".exe", ".app", ".scr", ".com"}) {
    if (exe_name.ends_with(suffix)) {
      exe_name.remove_suffix(suffix.size());
      break;
    }
  }
  return upper_first(exe_name);
}

std::vector<AudioSessionProcess> name_processes(const std::vector<CachedProcessInfo>& entries) {
  std::vector<std::string> names;
  std::map<std::string, std::size_t> uses;
  names.reserve(entries.size());
  for (const auto& e : entries) {
    names.push_back(process_display_name(e.exe_name, e.pid));
    ++uses[names.back()];
  }
  std::vector<AudioSessionProcess> out;
  out.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string name = uses[names[i]] > 1 ? fmt::format("{} (PID {})", names[i], entries[i].pid)
                                          : names[i];
    out.push_back({std::move(name), entries[i].icon_data_url, entries[i].pid});
  }
  std::vector<std::pair<std::string, AudioSessionProcess>> keyed;
  keyed.reserve(out.size());
  // std::move(p) is only a cast at this point; the entry is moved when the pair is built, after
  // the key has been computed from p.name.
  for (auto& p : out) keyed.emplace_back(to_lower_full(p.name), std::move(p));
  // std::string compares as unsigned bytes via char_traits, a prefix first.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  out.clear();
  for (auto& [key, p] : keyed) out.push_back(std::move(p));
  return out;
}

}  // namespace tavio::app::audio
