#include "platform/volumes/mount_table.h"

#include <algorithm>
#include <string>
#include <unordered_set>

namespace tavio::platform::volumes {

namespace {

bool is_octal(char c) { return c >= '0' && c <= '7'; }

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at == line.size()) break;
    const auto end = line.find_first_of(" \t", at);
    fields.push_back(line.substr(at, end == std::string_view::npos ? line.size() - at : end - at));
    if (end == std::string_view::npos) break;
    at = end;
  }
  return fields;
}

// One spelling per folder: the kernel reads "//run/x" and "/run/x/" as "/run/x".
std::string tidy_mount_point(std::string point) {
  std::string out;
  out.reserve(point.size());
  for (const char c : point) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

std::string unescape_mount_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) &&
        is_octal(field[i + 2]) && is_octal(field[i + 3])) {
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      if (value <= 0xFF) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::vector<MountEntry> parse_mount_table(std::string_view text) {
  std::vector<MountEntry> entries;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const auto fields = split_fields(line);
    if (fields.size() < 3) continue;
    entries.push_back({unescape_mount_field(fields[0]),
                       tidy_mount_point(unescape_mount_field(fields[1])),
                       unescape_mount_field(fields[2]),
                       fields.size() > 3 ? unescape_mount_field(fields[3]) : std::string{}});
  }
  // The last entry of each mount point wins, at its own place: walked from the end, an entry
  // whose mount point was already seen lies under a later one. One pass, however long the table.
  std::unordered_set<std::string> seen;
  seen.reserve(entries.size());
  std::vector<MountEntry> visible;
  visible.reserve(entries.size());
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (seen.insert(it->mount_point.native()).second) visible.push_back(std::move(*it));
  }
  std::reverse(visible.begin(), visible.end());
  return visible;
}

}  // namespace tavio::platform::volumes
