#include "plugins/quorvelle/usb/record_folder_probe.h"

#include <cerrno>

namespace tavio::quorvelle {

namespace {

using ProbeOutcome = RecordFolderProbe::Outcome;

ProbeOutcome classify(const std::error_code& error) {
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    return ProbeOutcome::AccessDenied;
  }
  // A missing folder, a root that is gone or no longer a folder, a drive without medium and an
  // unreachable network share all mean the same to the caller: nothing to take.
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
      error == std::errc::no_such_device || error == std::errc::no_such_device_or_address ||
      error.value() == ENOMEDIUM || error == std::errc::host_unreachable) {
    return ProbeOutcome::NotFound;
  }
  return ProbeOutcome::Failed;
}

}  // namespace

RecordFolderProbe probe_record_folder(const std::filesystem::path& root, const StatusQuery& query) {
  const auto folder = root / "RECORD";
  std::error_code error;
  const auto status = query(folder, error);
  if (error) return {classify(error), error};
  if (status.type() == std::filesystem::file_type::not_found) {
    return {ProbeOutcome::NotFound, std::make_error_code(std::errc::no_such_file_or_directory)};
  }
  return {status.type() == std::filesystem::file_type::directory ? ProbeOutcome::Directory
                                                                 : ProbeOutcome::NotDirectory,
          {}};
}

RecordFolderProbe probe_record_folder(const std::filesystem::path& root) {
  return probe_record_folder(root, [](const std::filesystem::path& p, std::error_code& ec) {
    return std::filesystem::status(p, ec);
  });
}

}  // namespace tavio::quorvelle
