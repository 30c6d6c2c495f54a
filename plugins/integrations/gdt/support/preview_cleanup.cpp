#include "plugins/integrations/gdt/support/preview_cleanup.h"

#include <string>

namespace tavio::gdt {

std::size_t cleanup_stale_previews(FileSystem& fs, const std::filesystem::path& folder,
                                   runtime::WallTimePoint now) {
  if (!fs.metadata(folder)) return 0;
  auto names = fs.read_directory(folder);
  if (!names) return 0;
  std::size_t removed = 0;
  for (const std::string& name : *names) {
    if (!name.starts_with("preview_") || !name.ends_with(".pdf")) continue;
    const auto path = folder / name;
    auto meta = fs.metadata(path);
    if (!meta || meta->modified > now) continue;
    if (now - meta->modified <= kStalePreviewAge) continue;
    if (fs.remove_file(path)) ++removed;
  }
  return removed;
}

}  // namespace tavio::gdt
