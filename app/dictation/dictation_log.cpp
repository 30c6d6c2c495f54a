#include "app/dictation/dictation_log.h"

namespace tavio::app::dictation {

void log_with_ids(log::Level level, const std::optional<transcription::DictationIds>& ids,
                  std::string message) {
  if (!log::detail::level_may_pass(level) || !log::enabled(level, kLogTarget)) return;
  std::vector<log::Field> fields{
      {"dictation_id", ids ? ids->dictation_id : std::string()},
      {"dictation_recording_id", ids ? ids->dictation_recording_id : std::string()}};
  log::dispatch(level, kLogTarget, std::move(message), std::move(fields));
}

}  // namespace tavio::app::dictation
