#include "plugins/integrations/gdt/api/file_listing.h"

#include <fmt/format.h>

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

bool has_gdt_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return equals_ignoring_ascii_case(name.substr(dot + 1), "gdt");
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
    if (!has_gdt_extension(name)) continue;
    if (!wanted.empty() && (!utf8::is_valid(name) || !equals_ignoring_ascii_case(name, wanted))) {
      continue;
    }
    files.push_back(path);
  }
  return files;
}

}  // namespace tavio::gdt
