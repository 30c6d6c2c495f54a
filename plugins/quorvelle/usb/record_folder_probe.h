#pragma once
// Whether a candidate volume holds the recorder's "RECORD" folder at its root.

#include <filesystem>
#include <functional>
#include <system_error>

namespace tavio::quorvelle {

struct RecordFolderProbe {
  enum class Outcome { Directory, NotDirectory, AccessDenied, NotFound, Failed };
  Outcome outcome = Outcome::Failed;
  std::error_code error;  // the failure, for AccessDenied, NotFound and Failed
};

// The metadata query; tests replace it to produce failures that root cannot provoke.
using StatusQuery = std::function<std::filesystem::file_status(const std::filesystem::path&, std::error_code&)>;

// Never fails itself: every failure is an outcome. Changes nothing on the disk.
RecordFolderProbe probe_record_folder(const std::filesystem::path& root);
RecordFolderProbe probe_record_folder(const std::filesystem::path& root, const StatusQuery& query);

}  // namespace tavio::quorvelle
