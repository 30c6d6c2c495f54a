/*
 * Asks xdg-mime for the handler of https links and classifies the name it prints. A query that
 * fails and a query that names no handler each log one warning and return the same unknown result,
 * so callers have no error to handle.
 */
#include "plugins/auth0/browser/default_browser.h"

#include <chrono>
#include <string>

#include "base/log.h"

namespace tavio::auth0 {

namespace {

constexpr const char* kTarget = "auth0::browser";
constexpr auto kDeadline = std::chrono::seconds(5);

DetectedBrowser unknown() { return {BrowserKind::Unknown, std::nullopt, kDetectionSource}; }

}  // namespace

DetectedBrowser detect_default_browser(shell::ProcessLauncher& launcher) {
  auto ran = launcher.run({"xdg-mime", "query", "default", "x-scheme-handler/https"}, kDeadline);
  std::string error;
  // Tested in this order because the outcome exists only if the launch worked, and the exit code
  // counts only if the program finished in time.
  if (!ran) {
    error = ran.error().message();
  } else if (ran->timed_out) {
    error = "xdg-mime did not finish in time";
  } else if (ran->exit_code != 0) {
    error = "xdg-mime failed with code " + std::to_string(ran->exit_code);
  }
  if (!error.empty()) {
    TAVIO_LOG_FIELDS(log::Level::warn, kTarget, ({{"error", error}}),
                     "[auth0:browser] Failed to open URL associations registry key");
    return unknown();
  }
  // One desktop-entry name per line; the first is the default. Line ends and NULs are not
  // part of it.
  std::string id = ran->output.substr(0, ran->output.find('\n'));
  while (!id.empty() && (id.back() == '\r' || id.back() == '\0' || id.back() == ' ')) id.pop_back();
  // A successful query can still name nothing: the output "\n" is cut at its first character and
  // leaves an empty name.
  if (id.empty()) {
    TAVIO_LOG_FIELDS(log::Level::warn, kTarget, ({{"error", "no handler is associated with https links"}}),
                     "[auth0:browser] Failed to read ProgId from registry");
    return unknown();
  }
  // Classified and logged before the return, which moves the name into the result.
  const BrowserKind kind = browser_kind_from_id(id);
  TAVIO_LOG_FIELDS(log::Level::info, kTarget,
                   ({{"prog_id", id}, {"browser", std::string(log_name(kind))}}),
                   "[auth0:browser] Windows default browser detected");
  return {kind, std::move(id), kDetectionSource};
}

}  // namespace tavio::auth0
