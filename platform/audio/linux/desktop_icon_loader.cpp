/*
 * Finds a small icon for an executable by searching desktop entries and then the icon folders of a
 * list of data directories. The executable's file name is matched against the entries; the icon
 * name found there, or else the file name itself, must pass plain_icon_name before it becomes part
 * of a path. The resulting candidates are tried in a fixed order until one reads and decodes.
 * Failures along the way mean "no icon" or "try the next one"; none is reported to the caller as
 * an error.
 */
#include "platform/audio/linux/desktop_icon_loader.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "base/png_codec.h"

namespace tavio::platform::audio::linux_backend {

namespace {

// Icon files up to 1 MiB, desktop files up to 64 KiB. Both are checked against the file's size
// before its contents are read.
constexpr std::uintmax_t kMaxIconFileBytes = 1 << 20;
constexpr std::uint32_t kMaxIconDimension = 256;
constexpr std::uintmax_t kMaxDesktopFileBytes = 64 << 10;
constexpr int kMaxApplicationsDepth = 3;
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

struct DesktopEntry {
  std::string exec;
  std::string try_exec;
  std::string icon;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Collects three keys from the main group only, so an Exec line under another group, such as an
// action, does not replace the program's own. A key given twice keeps its last value, and a
// localized key such as Icon[de] is a different key and is ignored.
std::optional<DesktopEntry> read_desktop_entry(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxDesktopFileBytes) return std::nullopt;
  std::ifstream in(path);
  if (!in) return std::nullopt;
  DesktopEntry entry;
  bool in_main_group = false;
  std::string line;
  while (std::getline(in, line)) {
    // The view points into line, which the next getline overwrites; the entry's strings take
    // copies. Trimming also drops the '\r' of files with CRLF line ends.
    std::string_view l = trim(line);
    if (l.empty() || l.front() == '#') continue;
    if (l.front() == '[') {
      in_main_group = l == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    // Splits at the first '=' only, so "Exec=env A=b prog" keeps "env A=b prog" as its value.
    const auto eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(l.substr(0, eq));
    const std::string_view value = trim(l.substr(eq + 1));
    if (key == "Exec") entry.exec = value;
    else if (key == "TryExec") entry.try_exec = value;
    else if (key == "Icon") entry.icon = value;
  }
  return entry;
}

// The program an Exec line starts: its first word, quotes removed, "env VAR=x" skipped.
std::string exec_program(std::string_view exec) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  // Quotes group but are not kept: "/opt/My App/run" in quotes followed by %f gives the words
  // /opt/My App/run and %f.
  for (char c : exec) {
    if (c == '"') {
      quoted = !quoted;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (!word.empty()) words.push_back(std::move(word)), word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  std::size_t i = 0;
  // For "env GDK_BACKEND=x11 /opt/player/bin/player %U" this steps over env and the assignment and
  // leaves the player's path. When no word remains the result is empty.
  if (i < words.size() && std::filesystem::path(words[i]).filename() == "env") {
    ++i;
    while (i < words.size() && words[i].find('=') != std::string::npos) ++i;
  }
  return i < words.size() ? words[i] : std::string();
}

std::string base_name(std::string_view program) {
  return std::filesystem::path(program).filename().string();
}

std::optional<std::vector<std::uint8_t>> read_bounded(const std::filesystem::path& path) {
  std::error_code ec;
  // Directories, pipes and devices are turned away before the open, which could block on a pipe.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size == 0 || size > kMaxIconFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(size);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  // Catches a file that could not be opened (nothing read) and one that shrank after its size was
  // taken.
  if (static_cast<std::uintmax_t>(in.gcount()) != size) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<std::string> plain_icon_name(std::string_view value) {
  std::string name(value);
  // At most one extension is cut: "x.png.svg" becomes "x.png". A bare ".png" is left whole and
  // then refused for its leading dot.
  for (std::string_view ext : {".png", ".svg", ".xpm"}) {
    if (name.size() > ext.size() && name.ends_with(ext)) {
      name.resize(name.size() - ext.size());
      break;
    }
  }
  if (name.empty() || name.size() > 255 || name.front() == '.' || name.front() == '-') {
    return std::nullopt;
  }
  // A whitelist: '/' is not in it, so no accepted name can span folders. The ".." check below
  // still matters for names such as "a..b", which pass here.
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-' || c == '+' || c == '@';
    if (!ok) return std::nullopt;
  }
  if (name.find("..") != std::string::npos) return std::nullopt;
  return name;
}

DesktopIconLoader::DesktopIconLoader(std::vector<std::filesystem::path> data_dirs)
    : data_dirs_(std::move(data_dirs)) {}

std::vector<std::filesystem::path> DesktopIconLoader::data_dirs_from_environment() {
  std::vector<std::filesystem::path> dirs;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // Only absolute paths count. A relative XDG_DATA_HOME is treated as unset, and HOME is tried
  // instead.
  if (data_home && *data_home == '/') {
    dirs.emplace_back(data_home);
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    dirs.push_back(std::filesystem::path(home) / ".local/share");
  }
  std::string list = "/usr/local/share:/usr/share";
  if (const char* env = std::getenv("XDG_DATA_DIRS"); env && *env) list = env;
  std::size_t start = 0;
  while (start <= list.size()) {
    // When no ':' is left, end becomes the list's size and start moves one past it, which ends the
    // loop. "/a::b:/c" yields /a and /c: the empty and the relative item are dropped.
    const auto end = std::min(list.find(':', start), list.size());
    const std::string item = list.substr(start, end - start);
    if (!item.empty() && item.front() == '/') dirs.emplace_back(item);
    start = end + 1;
  }
  return dirs;
}

std::optional<std::string> DesktopIconLoader::icon_name_for(std::string_view exe_file_name) const {
  // An entry without TryExec gives an empty program name, which would equal an empty argument and
  // match the wrong entry.
  if (exe_file_name.empty()) return std::nullopt;
  for (const auto& dir : data_dirs_) {
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(dir / "applications", ec);
    // A data directory without an applications folder is normal; the search moves on to the next
    // one.
    if (ec) continue;
    for (auto end = std::filesystem::recursive_directory_iterator(); it != end; it.increment(ec)) {
      if (ec) break;
      // Entries directly in applications have depth 0, so files up to three folders down are still
      // looked at and deeper folders are not entered. This must come before the extension check,
      // whose continue would skip it for folders.
      if (it.depth() >= kMaxApplicationsDepth) it.disable_recursion_pending();
      const auto& path = it->path();
      if (path.extension() != ".desktop") continue;
      auto entry = read_desktop_entry(path);
      // An entry without an icon does not end the search, so a later entry for the same program
      // can still supply one.
      if (!entry || entry->icon.empty()) continue;
      const bool matches = base_name(exec_program(entry->try_exec)) == exe_file_name ||
                           base_name(exec_program(entry->exec)) == exe_file_name ||
                           path.stem() == exe_file_name;
      if (matches) return entry->icon;
    }
  }
  return std::nullopt;
}

std::optional<RgbaImage> DesktopIconLoader::small_icon(const std::filesystem::path& exe_path) {
  const std::string exe_file_name = exe_path.filename().string();
  if (auto named = icon_name_for(exe_file_name)) {
    // A desktop entry that names its icon decides; a refused name is not replaced by a guess.
    auto name = plain_icon_name(*named);
    if (!name) return std::nullopt;
    return load_named_icon(*name);
  }
  auto name = plain_icon_name(exe_file_name);
  if (!name) return std::nullopt;
  return load_named_icon(*name);
}

std::optional<RgbaImage> DesktopIconLoader::load_named_icon(const std::string& name) const {
  const std::string file = name + ".png";
  std::vector<std::filesystem::path> candidates;
  // Size is the outer loop: 16x16 is tried in every data directory before 22x22 in any, so a
  // smaller icon from a later directory beats a larger one from an earlier directory. The pixmaps
  // folders, which have no size, come last.
  for (int size : kIconSizes) {
    const std::string size_dir = std::to_string(size) + "x" + std::to_string(size);
    for (const auto& dir : data_dirs_) {
      candidates.push_back(dir / "icons" / "hicolor" / size_dir / "apps" / file);
    }
  }
  for (const auto& dir : data_dirs_) candidates.push_back(dir / "pixmaps" / file);
  for (const auto& path : candidates) {
    auto bytes = read_bounded(path);
    if (!bytes) continue;
    // A file that does not decode within the size limit is passed over, and the next candidate
    // gets its turn.
    auto image = image::decode_png(*bytes, kMaxIconDimension);
    if (image) return std::move(*image);
  }
  return std::nullopt;
}

}  // namespace tavio::platform::audio::linux_backend
