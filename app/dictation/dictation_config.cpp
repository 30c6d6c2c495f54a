#include "app/dictation/dictation_config.h"

#include "app/utils/base_url.h"
#include "base/quoted_text.h"

namespace tavio::app::dictation {

std::optional<TranscriptionSettings> transcription_settings(const DictationConfig& config) {
  if (!config.transcription_base_url || !config.auth_token) return std::nullopt;
  return TranscriptionSettings{*config.transcription_base_url, *config.auth_token, config.languages,
                               config.country};
}

std::optional<UserContext> transcription_user_context(const DictationConfig& config) {
  return config.user_context;
}

std::optional<std::string> validate_transcription_base_url(const DictationConfig& config) {
  if (!config.transcription_base_url) return std::nullopt;
  auto parsed = parse_base_url(*config.transcription_base_url);
  if (parsed) return std::nullopt;
  return "transcription_base_url: " + parsed.error();
}

std::string logged_host(const std::optional<std::string>& base_url) {
  if (!base_url) return "None";
  // The third piece of the text split at "/": the host and port of scheme://host/path.
  std::string_view rest = *base_url;
  for (int skipped = 0; skipped < 2; ++skipped) {
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return quoted_optional(std::string_view("?"));
    rest.remove_prefix(slash + 1);
  }
  auto host = rest.substr(0, rest.find('/'));
  // A query or fragment right after the host may carry a secret.
  host = host.substr(0, host.find_first_of("?#"));
  return quoted_optional(host);
}

}  // namespace tavio::app::dictation
