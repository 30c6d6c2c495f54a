#pragma once
// Whole-file replacement that never leaves a half-written file behind: the bytes go to a
// temporary file beside the target (private to the user), which is then renamed over it.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavio {

// The error is the system's text ("No space left on device").
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes);

}  // namespace tavio
