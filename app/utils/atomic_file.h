#pragma once
// Whole-file replacement that never leaves a half-written file behind: the text goes to a
// temporary file beside the target, which is then renamed over it.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavio::app {

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view text);

}  // namespace tavio::app
