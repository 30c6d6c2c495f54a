#pragma once
// Names from the recorder that become path levels on its volume. Every component passes the
// bulk download's one device name rule (validate_device_filename), so no name can climb out of
// the volume's RECORD folder, name a drive, or hold a separator.

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "app/quorvelle/transfer/transfer_error.h"

namespace tavio::app::quorvelle {

// Io (kind "permission denied") "invalid path component: " + the first refused component.
std::expected<void, TransferError> check_path_components(
    std::initializer_list<std::string_view> components);

// `root` with the components appended in order, after all of them passed the check.
std::expected<std::filesystem::path, TransferError> join_device_path(
    const std::filesystem::path& root, std::initializer_list<std::string_view> components);

// The chunked layout's names, in this order: Protocol "CHUNKED_BAD_DATE", "CHUNKED_BAD_SESS_ID",
// "CHUNKED_BAD_CHUNK_FILENAME".
std::expected<void, TransferError> check_chunk_names(std::string_view date,
                                                     std::string_view session_id,
                                                     std::optional<std::string_view> chunk_file);

// "sess_" + the id; Protocol "CHUNKED_BAD_SESS_ID" for an id that is not YYYYMMDD_HHMMSS.
std::expected<std::string, TransferError> session_dir_name(std::string_view session_id);

}  // namespace tavio::app::quorvelle
