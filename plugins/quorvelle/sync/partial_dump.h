#pragma once
// The debugging copy of a short transfer's bytes: "partial-{received}-{seconds}.bin" in the
// folder that QUORVELLE_DEBUG_PARTIAL_DIR names. The folder is created 0700 when missing and
// used only when it is a real folder (no link) owned by this user and writable by nobody else;
// the file is created 0600 and never through a link.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace tavio::quorvelle::sync {

// The folder to use, checked (and created when missing); the reason otherwise.
std::expected<std::filesystem::path, std::string> prepare_private_dir(const std::filesystem::path& dir);

// Writes `bytes` to `path`, replacing a regular file there; the reason on failure.
std::expected<void, std::string> write_private_file(const std::filesystem::path& path,
                                                    std::span<const std::uint8_t> bytes);

}  // namespace tavio::quorvelle::sync
