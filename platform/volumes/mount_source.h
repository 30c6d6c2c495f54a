#pragma once
// Where the mount table is read from: the process's own (/proc/self/mounts), or a file in the
// same format that a simulation edits.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace tavio::platform::volumes {

// The whole table as text, or why it could not be read.
using MountSource = std::function<std::expected<std::string, std::error_code>()>;

MountSource proc_mount_source();

// A missing file is an empty table, so that removing the file unmounts everything it listed.
MountSource file_mount_source(std::filesystem::path file);

}  // namespace tavio::platform::volumes
