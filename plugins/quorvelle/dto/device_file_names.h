#pragma once
// Folder and file names that come from the device's listing end up inside device commands
// ("APP&U&" + dir + "&" + name) and local paths. Any UTF-8 name is let through but the empty
// one, "." and "..", and names holding the command separator "&", a path separator or a
// control byte.

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "plugins/quorvelle/dto/device_command_records.h"
#include "plugins/quorvelle/error/quorvelle_error.h"

namespace tavio::quorvelle {

// Why the name cannot be used, in words for the user; none when it can.
std::optional<std::string_view> device_name_refusal(std::string_view name);
bool is_safe_device_name(std::string_view name);
// For the first entry with a dir or name over 256 bytes, InvalidArgument "dir longer than 256
// bytes" or "name longer than …"; for the first with an unsafe one, InvalidArgument "unsafe
// device file name".
std::expected<void, QuorvelleError> check_device_files(const std::vector<PendingRecordingDto>& files);

}  // namespace tavio::quorvelle
