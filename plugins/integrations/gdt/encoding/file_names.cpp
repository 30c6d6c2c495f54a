/*
 * Builds ASCII file-name stems from free text, hides file names in paths meant for logs, and tests
 * whether a name stays inside its folder. sanitize_filename works in a fixed order: map
 * characters, trim the ends, guard reserved device names, then cut the length.
 */
#include "plugins/integrations/gdt/encoding/file_names.h"

#include <array>
#include <cctype>

#include "base/log.h"
#include "base/redacted_file_name.h"
#include "plugins/integrations/gdt/encoding/utf8.h"

namespace tavio::gdt {
namespace {

constexpr std::string_view kFileNamesTarget = "gdt::encode";
constexpr std::size_t kMaxStemLength = 200;

constexpr std::array<std::string_view, 22> kReservedDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

// What one character becomes in a file-name stem; empty when it is dropped.
std::string_view transliterate(char32_t cp) {
  // Matches precomposed letters only. A "u" followed by a combining diaeresis keeps the "u" and
  // loses the mark, giving "u" and not "ue".
  switch (cp) {
    case U'À': case U'Á': case U'Â': case U'Ã': return "A";
    case U'Ä': return "Ae";
    case U'Ç': return "C";
    case U'È': case U'É': case U'Ê': case U'Ë': return "E";
    case U'Ì': case U'Í': case U'Î': case U'Ï': return "I";
    case U'Ñ': return "N";
    case U'Ò': case U'Ó': case U'Ô': case U'Õ': return "O";
    case U'Ö': return "Oe";
    case U'Ù': case U'Ú': case U'Û': return "U";
    case U'Ü': return "Ue";
    case U'ß': return "ss";
    case U'à': case U'á': case U'â': case U'ã': return "a";
    case U'ä': return "ae";
    case U'ç': return "c";
    case U'è': case U'é': case U'ê': case U'ë': return "e";
    case U'ì': case U'í': case U'î': case U'ï': return "i";
    case U'ñ': return "n";
    case U'ò': case U'ó': case U'ô': case U'õ': return "o";
    case U'ö': return "oe";
    case U'ù': case U'ú': case U'û': return "u";
    case U'ü': return "ue";
    default: return {};
  }
}

// Ignores case and matches the full name or the part before a dot: "con" and "Con.txt" are
// reserved, "CONSOLE" and "COM10" are not.
bool is_reserved_device_name(std::string_view stem) {
  std::string upper(stem);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (std::string_view name : kReservedDeviceNames) {
    if (upper == name) return true;
    if (upper.size() > name.size() && upper.starts_with(name) && upper[name.size()] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string sanitize_filename(std::string_view name) {
  if (name.empty()) return "unnamed";

  std::string stem;
  for (std::size_t pos = 0; pos < name.size();) {
    const char32_t cp = utf8::next(name, pos);
    if ((cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') ||
        cp == '-' || cp == '_') {
      stem.push_back(static_cast<char>(cp));
    } else if (cp == ' ') {
      stem.push_back('_');
    } else {
      stem += transliterate(cp);
    }
  }

  const auto first = stem.find_first_not_of("_.");
  if (first == std::string::npos) return "unnamed";
  // The last kept character exists because the first one does, so the length cannot wrap around.
  stem = stem.substr(first, stem.find_last_not_of("_.") - first + 1);

  // Has to follow the trimming: "_con_" only becomes "con" there, and a prefix added earlier would
  // be trimmed off again.
  if (is_reserved_device_name(stem)) return "_" + stem;

  // The stem is pure ASCII by now, so the cut cannot split a character.
  if (stem.size() > kMaxStemLength) stem.resize(kMaxStemLength);
  if (stem != name) TAVIO_DEBUG(kFileNamesTarget, "Sanitized filename, input={}, output={}", name, stem);
  return stem;
}

std::string redact_path(const std::filesystem::path& path) {
  return redacted_file_name(path.native());
}

std::string path_with_redacted_name(const std::filesystem::path& path) {
  const std::string name = redact_path(path);
  if (!path.has_parent_path()) return name;
  return (path.parent_path() / name).string();
}

bool is_plain_file_name(std::string_view name) {
  if (name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL in the set; without it the view would end after the
  // backslash.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  // "C:x" holds no separator, yet on Windows joining it can replace the folder instead of
  // extending it.
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  return !drive;
}

}  // namespace tavio::gdt
