#include "plugins/quorvelle/dto/device_file_names.h"

#include "plugins/quorvelle/dto/argument_limits.h"

namespace tavio::quorvelle {

bool is_safe_device_name(std::string_view name) {
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c >= 0x7f || c == '&' || c == '/' || c == '\\') return false;
  }
  return true;
}

std::expected<void, QuorvelleError> check_device_files(const std::vector<PendingRecordingDto>& files) {
  for (const auto& file : files) {
    if (auto sized = check_text_size("device files", "dir", file.dir); !sized) return sized;
    if (auto sized = check_text_size("device files", "name", file.name); !sized) return sized;
    if (!is_safe_device_name(file.dir) || !is_safe_device_name(file.name)) {
      return std::unexpected(QuorvelleError::invalid_argument("unsafe device file name"));
    }
  }
  return {};
}

}  // namespace tavio::quorvelle
