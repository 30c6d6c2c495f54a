#pragma once
// Dictation log lines that carry the dictation's two ids as structured fields (empty texts when
// there are none).

#include <optional>
#include <string>

#include "app/audio/transcription/transcription_client.h"
#include "base/log.h"

namespace tavio::app::dictation {

inline constexpr std::string_view kLogTarget = "app::dictation";

void log_with_ids(log::Level level, const std::optional<transcription::DictationIds>& ids,
                  std::string message);

}  // namespace tavio::app::dictation
