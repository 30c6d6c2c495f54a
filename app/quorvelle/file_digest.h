#pragma once
// The SHA-256 of a file's content, in lower-case hex: what tells one recording from another of
// the same name and size. Blocking (reads the whole file in blocks of a fixed size).

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace tavio::app::quorvelle {

std::expected<std::string, std::error_code> file_sha256(const std::filesystem::path& path);

}  // namespace tavio::app::quorvelle
