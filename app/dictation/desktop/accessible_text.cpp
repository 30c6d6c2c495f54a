#include "app/dictation/desktop/accessible_text.h"

#include <chrono>
#include <thread>

#include "base/log.h"
#include "platform/atspi/focused_text.h"

namespace tavio::app::dictation {
namespace {

constexpr std::string_view kTarget = "app::dictation";
// A probe walks a window's tree; the replacement is two or three calls to the application.
constexpr std::chrono::milliseconds kProbeDeadline{2000};
constexpr std::chrono::milliseconds kReplaceDeadline{3000};
// Right after the target was focused its focused object may not say so yet.
constexpr int kFocusAttempts = 5;
constexpr std::chrono::milliseconds kFocusPause{100};

}  // namespace

AccessibleText::AccessibleText(std::shared_ptr<platform::atspi::AtspiWorker> worker)
    : worker_(std::move(worker)) {}

bool AccessibleText::replace_selection(std::uint32_t process_id, const std::string& text) {
  if (!worker_ || process_id == 0) return false;
  std::expected<platform::atspi::FocusProbe, platform::atspi::AtspiError> probe;
  for (int attempt = 1; attempt <= kFocusAttempts; ++attempt) {
    probe = platform::atspi::focused_text(*worker_, process_id, kProbeDeadline);
    if (!probe || !probe->application || probe->focus) break;
    if (attempt < kFocusAttempts) std::this_thread::sleep_for(kFocusPause);
  }
  if (!probe) {
    TAVIO_DEBUG(kTarget, "[Dictation] [desktop] Accessibility unavailable: {}",
                probe.error().message);
    return false;
  }
  if (!probe->text || !probe->text->editable) {
    TAVIO_DEBUG(kTarget, "[Dictation] [desktop] Focused object is no editable text (role {})",
                probe->text ? probe->text->role : std::string("none"));
    return false;
  }
  TAVIO_INFO(kTarget, "[Dictation] [desktop] Editable text '{}' — replacing its selection",
             probe->text->role);
  auto done = platform::atspi::replace_focused_selection(*worker_, process_id, text,
                                                         kReplaceDeadline);
  if (done) return true;
  if (done.error().kind == platform::atspi::AtspiError::Kind::Timeout) {
    TAVIO_WARN(kTarget, "[Dictation] [desktop] The editable text did not confirm the replacement "
                        "in time — counted as inserted");
    return true;
  }
  TAVIO_WARN(kTarget, "[Dictation] [desktop] Replacing the selection failed: {}",
             done.error().message);
  return false;
}

bool AccessibleText::has_caret(std::uint32_t process_id) {
  if (!worker_ || process_id == 0) return true;
  auto probe = platform::atspi::focused_text(*worker_, process_id, kProbeDeadline);
  if (!probe) {
    TAVIO_DEBUG(kTarget, "[Dictation] [desktop] Accessibility unavailable ({}) — a paste may go in",
                probe.error().message);
    return true;
  }
  if (!probe->application) {
    TAVIO_DEBUG(kTarget, "[Dictation] [desktop] Process {} is not on the accessibility bus — a "
                         "paste may go in",
                process_id);
    return true;
  }
  const bool caret = probe->text && (probe->text->caret || probe->text->editable);
  TAVIO_DEBUG(kTarget, "[Dictation] [desktop] Accessible caret: {}", caret ? "active" : "none");
  return caret;
}

}  // namespace tavio::app::dictation
