#pragma once

#include <string_view>

namespace tavio::app::audio {

// The recorder's log target, under which every mixing record goes.
inline constexpr std::string_view kRecorderLog = "app::audio::recorder";
// The tags of the second-generation jobs' records.
inline constexpr std::string_view kChunkTag = "execute_chunk_extraction_v2";
inline constexpr std::string_view kBackupTag = "execute_backup_extraction_v2";

}  // namespace tavio::app::audio
