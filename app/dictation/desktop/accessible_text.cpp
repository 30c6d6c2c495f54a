#include "app/dictation/desktop/accessible_text.h"

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/dictation/desktop/field_snapshot.h"
#include "base/log.h"
#include "platform/atspi/focused_text.h"
#include "platform/atspi/text_watch.h"

namespace tavio::app::dictation {
namespace {

constexpr std::string_view kTarget = "app::dictation";
// A probe walks a window's tree; the replacement is a few calls to the application and a short
// read-back.
constexpr std::chrono::milliseconds kProbeDeadline{2000};
constexpr std::chrono::milliseconds kReplaceDeadline{3000};
// Right after the target was focused its focused object may not say so yet.
constexpr int kFocusAttempts = 5;
constexpr std::chrono::milliseconds kFocusPause{100};
// A paste goes through the target's own event handling and may show a while after its fetch.
constexpr std::chrono::milliseconds kPasteReadBack{1500};

// An insertion that did not land whole (a field with a length limit keeps a fragment): the
// field goes back to what it was, the user's selection with it, before the text is left on the
// clipboard.
void put_back(platform::atspi::AtspiWorker& worker, const std::optional<FieldSnapshot>& before,
              const std::function<bool()>& undo = {}) {
  if (before && before->put_back(worker, undo)) {
    TAVIO_INFO(kTarget,
               "[Dictation] [desktop] The insertion did not land whole — the field is as it was");
  } else {
    TAVIO_WARN(kTarget,
               "[Dictation] [desktop] The insertion did not land whole, and the field could not "
               "be put back as it was");
  }
}

class AccessiblePasteCheck final : public PasteCheck {
 public:
  AccessiblePasteCheck(platform::atspi::AtspiWorker& worker,
                       std::unique_ptr<platform::atspi::TextWatch> watch,
                       std::function<bool()> undo)
      : worker_(worker),
        watch_(std::move(watch)),
        before_(FieldSnapshot::take(worker, watch_->id(), watch_->focused())),
        undo_(std::move(undo)) {}
  ReplaceOutcome pasted(const std::string& text) override {
    const auto length =
        static_cast<std::size_t>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())));
    if (length == 0) return ReplaceOutcome::replaced;
    switch (watch_->await_insertion(watch_->insertion_range(), length, kPasteReadBack)) {
      case platform::atspi::TextChange::inserted: {
        // About as long as the text is not the text: a field with a length limit keeps all
        // but a few characters of it.
        const std::optional<bool> whole = FieldSnapshot::holds(worker_, watch_->id(), text);
        if (whole == true) return ReplaceOutcome::replaced;
        if (!whole) {
          TAVIO_WARN(kTarget,
                     "[Dictation] [desktop] The pasted text could not be read back whole in time "
                     "— taken as not landed whole");
        }
        break;
      }
      case platform::atspi::TextChange::unchanged:
        return ReplaceOutcome::unchanged;
      case platform::atspi::TextChange::partial:
      case platform::atspi::TextChange::other:
        break;
    }
    put_back(worker_, before_, undo_);
    return ReplaceOutcome::other;
  }

 private:
  platform::atspi::AtspiWorker& worker_;
  std::unique_ptr<platform::atspi::TextWatch> watch_;
  std::optional<FieldSnapshot> before_;
  std::function<bool()> undo_;
};

FocusedKind kind_of(const platform::atspi::FocusProbe& probe) {
  if (!probe.application) return FocusedKind::unknown;
  if (!probe.focus) return FocusedKind::no_focus;
  if (!probe.text) return probe.canvas ? FocusedKind::canvas : FocusedKind::no_text;
  if (probe.text->terminal) return FocusedKind::terminal;
  if (probe.text->direct_edit) return FocusedKind::editable_text;
  if (probe.text->editable) return FocusedKind::text_field;
  return FocusedKind::no_text;
}

}  // namespace

AccessibleText::AccessibleText(std::shared_ptr<platform::atspi::AtspiWorker> worker)
    : worker_(std::move(worker)) {}

void AccessibleText::follow_focus() {
  if (worker_) platform::atspi::watch_focus(*worker_);
}

FocusedKind AccessibleText::focused_kind(std::uint32_t process_id) {
  if (!worker_ || process_id == 0) return FocusedKind::unknown;
  std::expected<platform::atspi::FocusProbe, platform::atspi::AtspiError> probe;
  const auto started = std::chrono::steady_clock::now();
  for (int attempt = 1; attempt <= kFocusAttempts; ++attempt) {
    probe = platform::atspi::focused_text(*worker_, process_id, kProbeDeadline);
    if (!probe || !probe->application || probe->focus) break;
    if (attempt < kFocusAttempts) std::this_thread::sleep_for(kFocusPause);
  }
  if (!probe) {
    TAVIO_DEBUG(kTarget, "[Dictation] [desktop] Accessibility unavailable: {}",
                probe.error().message);
    // A bus that did not answer in time may well have the application on it: what it does with
    // the text could not be read back.
    if (probe.error().kind == platform::atspi::AtspiError::Kind::Timeout) {
      return FocusedKind::unanswered;
    }
    return FocusedKind::unknown;
  }
  if (!probe->application) {
    TAVIO_DEBUG(kTarget, "[Dictation] [desktop] Process {} is not on the accessibility bus",
                process_id);
  }
  const FocusedKind kind = kind_of(*probe);
  TAVIO_DEBUG(kTarget,
              "[Dictation] [desktop] Focused object: role {}, editable {}, direct edit {} "
              "(asked in {} ms)",
              probe->text ? probe->text->role : std::string("none"),
              probe->text && probe->text->editable, probe->text && probe->text->direct_edit,
              std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - started)
                  .count());
  return kind;
}

ReplaceOutcome AccessibleText::replace_selection(std::uint32_t process_id,
                                                 const std::string& text) {
  if (!worker_ || process_id == 0) return ReplaceOutcome::unchanged;
  // The field as it was, read on a watch of its own: the replacement's own watch is not ours.
  std::optional<FieldSnapshot> before;
  auto watch = platform::atspi::watch_focused_text(*worker_, process_id, kProbeDeadline);
  if (watch) before = FieldSnapshot::take(*worker_, (*watch)->id(), (*watch)->focused());
  auto done =
      platform::atspi::replace_focused_selection(*worker_, process_id, text, kReplaceDeadline);
  if (done) {
    switch (*done) {
      case platform::atspi::EditOutcome::done: {
        // The replacement stands about as long as the text; a field with a length limit keeps
        // all but a few characters of it.
        const std::optional<bool> whole =
            watch ? FieldSnapshot::holds(*worker_, (*watch)->id(), text) : std::optional(true);
        if (whole == true) return ReplaceOutcome::replaced;
        if (!whole) {
          TAVIO_WARN(kTarget,
                     "[Dictation] [desktop] The replacement could not be read back whole in time "
                     "— taken as not landed whole");
        }
        put_back(*worker_, before);
        return ReplaceOutcome::other;
      }
      case platform::atspi::EditOutcome::unchanged:
        return ReplaceOutcome::unchanged;
      case platform::atspi::EditOutcome::other:
        put_back(*worker_, before);
        return ReplaceOutcome::other;
    }
  }
  if (done.error().kind == platform::atspi::AtspiError::Kind::Timeout) {
    TAVIO_WARN(kTarget,
               "[Dictation] [desktop] The editable text did not confirm the replacement in time");
    return ReplaceOutcome::unconfirmed;
  }
  TAVIO_WARN(kTarget, "[Dictation] [desktop] Replacing the selection failed: {}",
             done.error().message);
  return ReplaceOutcome::unchanged;
}

std::unique_ptr<PasteCheck> AccessibleText::check_paste(std::uint32_t process_id,
                                                        std::function<bool()> undo) {
  if (!worker_ || process_id == 0) return nullptr;
  auto watch = platform::atspi::watch_focused_text(*worker_, process_id, kProbeDeadline);
  if (!watch) {
    TAVIO_DEBUG(kTarget, "[Dictation] [desktop] The focused text cannot be read back: {}",
                watch.error().message);
    return nullptr;
  }
  return std::make_unique<AccessiblePasteCheck>(*worker_, std::move(*watch), std::move(undo));
}

}  // namespace tavio::app::dictation
