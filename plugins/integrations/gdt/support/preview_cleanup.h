#pragma once
// Removes preview PDFs ("preview_*.pdf") older than an hour from the preview folder. Every
// failure is swallowed: a preview that stays is removed by a later call.

#include <cstddef>
#include <filesystem>

#include "plugins/integrations/gdt/io/file_system.h"
#include "runtime/wall_clock.h"

namespace tavio::gdt {

inline constexpr std::chrono::seconds kStalePreviewAge{3600};

// The number of files removed.
std::size_t cleanup_stale_previews(FileSystem& fs, const std::filesystem::path& folder,
                                   runtime::WallTimePoint now);

}  // namespace tavio::gdt
