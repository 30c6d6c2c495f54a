#pragma once
// Reading a whole file, with the system's own words for what went wrong.

#include <expected>
#include <filesystem>
#include <string>

namespace tavio {

// "No such file or directory (os error 2)".
std::string os_error_text(int error);

// The bytes of a regular file; a directory, a device or a FIFO is refused (FIFOs without
// blocking on them). The error is os_error_text's or "not a regular file".
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace tavio
