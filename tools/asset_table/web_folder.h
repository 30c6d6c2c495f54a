#pragma once
// Reads the web build for the asset table: every regular file below the folder, keyed by
// "/" + its path relative to the folder with '/' separators.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "app/context/asset_table/table_builder.h"

namespace tavio::tools {

// Fails on a file that cannot be read and on symbolic links or special files, so the table
// holds exactly what the folder holds.
std::expected<std::vector<app::context::SourceFile>, std::string> read_web_folder(
    const std::filesystem::path& folder);

}  // namespace tavio::tools
