#include "plugins/integrations/gdt/api/file_listing.h"

#include <fmt/format.h>

#include <algorithm>

#include "plugins/integrations/gdt/encoding/utf8.h"

namespace tavio::gdt {
namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "x.gdt" in any case, or a running number ("BARCQPCN.001": receiver, sender, number), the
// other way practice systems name their exchange files.
bool has_gdt_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (equals_ignoring_ascii_case(extension, "gdt")) return true;
  return extension.size() == 3 &&
         std::ranges::all_of(extension, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::expected<std::vector<std::filesystem::path>, std::string> list_gdt_files(
    FileSystem& fs, const std::filesystem::path& folder,
    std::optional<std::string_view> input_filename) {
  auto names = fs.read_directory(folder);
  if (!names) return std::unexpected(fmt::format("Cannot read directory: {}", names.error().message));

  std::string_view wanted;
  if (input_filename) wanted = utf8::trim(*input_filename);

  std::vector<std::filesystem::path> files;
  for (const std::string& name : *names) {
    const std::filesystem::path path = folder / name;
    auto meta = fs.symlink_metadata(path);
    if (!meta || meta->type != FileType::regular) continue;
    // A configured name is read whatever its extension; else the usual exchange names.
    if (wanted.empty()) {
      if (!has_gdt_extension(name)) continue;
    } else if (!utf8::is_valid(name) || !equals_ignoring_ascii_case(name, wanted)) {
      continue;
    }
    files.push_back(path);
  }
  return files;
}

}  // namespace tavio::gdt
