#include "plugins/quorvelle/dto/device_file_names.h"

namespace tavio::quorvelle {

bool is_safe_device_name(std::string_view name) {
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c >= 0x7f || c == '&' || c == '/' || c == '\\') return false;
  }
  return true;
}

std::expected<void, QuorvelleError> check_device_files(const std::vector<app::PendingRecordingDto>& files) {
  for (const auto& file : files) {
    if (!is_safe_device_name(file.dir) || !is_safe_device_name(file.name)) {
      return std::unexpected(QuorvelleError::invalid_argument("unsafe device file name"));
    }
  }
  return {};
}

}  // namespace tavio::quorvelle
