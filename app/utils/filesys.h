#pragma once
// The product data folder: Tavio_data in the local data folder (the temporary folder when that
// cannot be found), created when missing. Never fails: problems are logged.

#include <filesystem>

namespace tavio::app {

std::filesystem::path ensure_data_dir();

}  // namespace tavio::app
