#include "plugins/quorvelle/dto/device_file_names.h"

#include "base/utf8.h"
#include "plugins/quorvelle/dto/argument_limits.h"

namespace tavio::quorvelle {

std::optional<std::string_view> device_name_refusal(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return "a file or folder cannot be named so";
  for (unsigned char c : name) {
    if (c == '/' || c == '\\') return "it holds a path separator ('/' or '\\')";
    if (c == '&') return "the recorder's commands use '&' to separate their fields";
    if (c < 0x20 || c == 0x7f) return "it holds a control character";
  }
  if (!utf8::is_valid(name)) return "it is not valid UTF-8 text";
  return std::nullopt;
}

bool is_safe_device_name(std::string_view name) { return !device_name_refusal(name); }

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
