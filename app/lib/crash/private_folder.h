#pragma once
// The per-user folder (mode 0700, ours, not a link) where the crash reporter's socket lives:
// $XDG_RUNTIME_DIR/tavio-crash, else /tmp/tavio-crash-UID.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavio::app::crash {

std::expected<std::filesystem::path, std::string> private_socket_folder();

// A socket name is a plain file name: letters, digits, '-', '_' and '.', not "." or "..".
bool is_valid_socket_name(std::string_view name);

}  // namespace tavio::app::crash
