#pragma once
// What the UI last pushed through "dictation_set_config", and the part of it the
// transcription client needs. Holds the bearer token and the clinician's context: neither is
// ever logged.

#include <optional>
#include <string>
#include <vector>

#include "app/ipc/user_context.h"

namespace tavio::app::dictation {

struct DictationConfig {
  std::optional<std::string> transcription_base_url;
  std::optional<std::string> auth_token;
  std::vector<std::string> languages;
  std::optional<std::string> country;
  std::optional<UserContext> user_context;
};

// Exists only when both the base URL and the token are set (an empty text counts as set).
struct TranscriptionSettings {
  std::string base_url;
  std::string auth_token;
  std::vector<std::string> languages;
  std::optional<std::string> country;
};

std::optional<TranscriptionSettings> transcription_settings(const DictationConfig& config);
std::optional<UserContext> transcription_user_context(const DictationConfig& config);
// "transcription_base_url: " + the base-URL check's refusal, or nothing (also without a URL).
std::optional<std::string> validate_transcription_base_url(const DictationConfig& config);
// The "Config updated" line's host: Some("host:port"), Some("?") or None. Never the path,
// query or fragment.
std::string logged_host(const std::optional<std::string>& base_url);

}  // namespace tavio::app::dictation
