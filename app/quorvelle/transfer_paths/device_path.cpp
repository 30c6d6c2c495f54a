/*
 * Checks names received from the recorder and builds path levels from those that pass.
 * join_device_path runs check_path_components over the full list before it appends anything, so a
 * refusal yields no partly built path. The two chunked-layout functions apply narrower format
 * rules and report protocol errors instead of I/O errors.
 */
#include "app/quorvelle/transfer_paths/device_path.h"

#include "app/quorvelle/bulk_download/helpers.h"
#include "plugins/quorvelle/protocol/chunked.h"

namespace tavio::app::quorvelle {

namespace protocol = tavio::quorvelle::protocol;

std::expected<void, TransferError> check_path_components(
    std::initializer_list<std::string_view> components) {
  for (auto component : components) {
    if (!validate_device_filename(component)) {
      return std::unexpected(
          TransferError::io(std::make_error_code(std::errc::permission_denied),
                            "invalid path component: " + std::string(component)));
    }
  }
  return {};
}

std::expected<std::filesystem::path, TransferError> join_device_path(
    const std::filesystem::path& root, std::initializer_list<std::string_view> components) {
  if (auto checked = check_path_components(components); !checked) {
    return std::unexpected(checked.error());
  }
  // The check has to come first: appending an absolute component with `/=` would discard `root`.
  auto path = root;
  for (auto component : components) path /= component;
  return path;
}

std::expected<void, TransferError> check_chunk_names(std::string_view date,
                                                     std::string_view session_id,
                                                     std::optional<std::string_view> chunk_file) {
  if (!protocol::is_valid_date_dir(date)) {
    return std::unexpected(TransferError::protocol("CHUNKED_BAD_DATE"));
  }
  if (!protocol::is_valid_sess_id(session_id)) {
    return std::unexpected(TransferError::protocol("CHUNKED_BAD_SESS_ID"));
  }
  // Without a chunk name this step is skipped, so a date and session can be checked on their own.
  if (chunk_file && !protocol::is_valid_chunk_filename(*chunk_file)) {
    return std::unexpected(TransferError::protocol("CHUNKED_BAD_CHUNK_FILENAME"));
  }
  return {};
}

std::expected<std::string, TransferError> session_dir_name(std::string_view session_id) {
  if (!protocol::is_valid_sess_id(session_id)) {
    return std::unexpected(TransferError::protocol("CHUNKED_BAD_SESS_ID"));
  }
  // 20240105_093000 becomes sess_20240105_093000.
  return "sess_" + std::string(session_id);
}

}  // namespace tavio::app::quorvelle
