/*
 * The overload without a folder looks one up and passes it to the other, which just joins path
 * parts and touches no directory.
 */
#include "app/session/session_audio_dir.h"

#include <system_error>

#include "app/utils/data_folders.h"

namespace tavio::app {

std::filesystem::path session_audio_dir(std::string_view session_id) {
  return session_audio_dir(local_data_folder(), session_id);
}

std::filesystem::path session_audio_dir(std::optional<std::filesystem::path> local_data,
                                        std::string_view session_id) {
  if (!local_data) {
    std::error_code ec;
    local_data = std::filesystem::temp_directory_path(ec);
    // Taking an error_code avoids a throw when the lookup fails.
    if (ec) local_data = std::filesystem::path("/tmp");
  }
  return *local_data / "Tavio_data" / "audio" / std::filesystem::path(session_id);
}

}  // namespace tavio::app
