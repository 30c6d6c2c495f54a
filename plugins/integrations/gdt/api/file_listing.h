#pragma once
// Candidate GDT files in the input folder: regular files (symbolic links are not followed into
// the shared folder) whose extension is "gdt" in any letter case or a three-digit running
// number; or, when a file name is configured, only the file of that name, whatever its
// extension.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/integrations/gdt/io/file_system.h"

namespace tavio::gdt {

// Full paths in the order the directory lists them, or "Cannot read directory: {}".
std::expected<std::vector<std::filesystem::path>, std::string> list_gdt_files(
    FileSystem& fs, const std::filesystem::path& folder,
    std::optional<std::string_view> input_filename);

}  // namespace tavio::gdt
