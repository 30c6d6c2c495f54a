#pragma once
// The recorder's recordings kept in a folder, laid out as its USB volume shows them:
// RECORD/<directory>/<file> for whole files and RECORD/<date>/sess_<id>/<chunk> for chunked
// sessions, as stored (encrypted where they are). A recorder described with such a folder keeps
// its recordings there, so what one program deleted is gone for the next one too.

#include <filesystem>
#include <string_view>
#include <vector>

#include "testing/recorder/recorder_description.h"

namespace tavio::testing::recorder {

void lay_out_recordings(const std::filesystem::path& root, const std::vector<RecordingFile>& files,
                        const std::vector<ChunkedSession>& sessions);

// The recordings found under root/RECORD, sorted by folder and name. A date folder (YYYY-MM-DD)
// holding "sess_" folders gives sessions; any other folder gives whole files.
void read_recordings(const std::filesystem::path& root, std::vector<RecordingFile>& files,
                     std::vector<ChunkedSession>& sessions);

void remove_recording_file(const std::filesystem::path& root, std::string_view directory,
                           std::string_view name);
void remove_recording_session(const std::filesystem::path& root, std::string_view date,
                              std::string_view id);

}  // namespace tavio::testing::recorder
