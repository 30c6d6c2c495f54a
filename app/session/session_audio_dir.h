#pragma once
// Where a recording session's audio files live: Tavio_data/audio/<session id> in the local data
// folder (the temporary folder when that cannot be found). The listing of such a folder for the
// UI is RecordingFiles::list_session.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tavio::app {

// Creates nothing and never fails. Callers pass only a name that passes is_single_folder_name.
std::filesystem::path session_audio_dir(std::string_view session_id);
// The same below a given local data folder (none: the temporary folder).
std::filesystem::path session_audio_dir(std::optional<std::filesystem::path> local_data,
                                        std::string_view session_id);

}  // namespace tavio::app
