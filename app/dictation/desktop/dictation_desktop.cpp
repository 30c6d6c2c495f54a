#include "app/dictation/desktop/dictation_desktop.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "base/quoted_text.h"

namespace tavio::app::dictation {

std::string_view insertion_method_name(InsertionMethod method) {
  switch (method) {
    case InsertionMethod::replace_selection:
      return "replace-selection";
    case InsertionMethod::clipboard_paste:
      return "clipboard-paste";
    case InsertionMethod::clipboard_copy:
      return "clipboard-copy";
    case InsertionMethod::clipboard_paste_pending:
      return "clipboard-paste-pending";
  }
  return "unknown";
}

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

bool is_own_executable(std::string_view file_name) {
  static constexpr std::array<std::string_view, 3> kOwn = {"tavio", "tavio-onprem",
                                                           "tavio(staging)"};
  const auto lowered = ascii_lowered(file_name);
  return std::find(kOwn.begin(), kOwn.end(), lowered) != kOwn.end();
}

std::string target_log_form(const CapturedTarget& target) {
  return fmt::format("TargetApp {{ process_id: {}, window: {}, executable_name: {} }}",
                     target.process_id, target.window,
                     target.executable_name ? fmt::format("Some({})", quoted_text(*target.executable_name))
                                            : std::string("None"));
}

}  // namespace tavio::app::dictation
