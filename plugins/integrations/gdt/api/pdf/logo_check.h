#pragma once
// Whether an image file can serve as the header logo of note PDFs: it must exist, be a regular
// file and decode as a raster image of a sensible size. Every outcome is in the result.

#include <filesystem>

#include "plugins/integrations/gdt/api/pdf/pdf_result.h"
#include "plugins/integrations/gdt/io/file_system.h"

namespace tavio::gdt {

// Larger images are refused from their header, before any pixel is decoded.
inline constexpr std::uint32_t kMaxLogoSide = 8192;
inline constexpr std::size_t kMaxLogoBytes = 64 * 1024 * 1024;

LogoValidationResult validate_logo_file(FileSystem& fs, const std::filesystem::path& path);

}  // namespace tavio::gdt
