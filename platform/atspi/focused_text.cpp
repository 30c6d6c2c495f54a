#include "platform/atspi/focused_text.h"

#include <atspi/atspi.h>
#include <glib.h>

#include <memory>

#include "platform/atspi/focus_events.h"
#include "platform/atspi/accessible_state.h"
#include "platform/atspi/focus_search.h"
#include "platform/atspi/gobject_ref.h"

namespace tavio::platform::atspi {

namespace {

Ref<AtspiAccessible> application_of(std::uint32_t process_id) {
  Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  const gint count = atspi_accessible_get_child_count(desktop.get(), nullptr);
  for (gint i = 0; i < count; ++i) {
    Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
    if (!app) continue;
    if (atspi_accessible_get_process_id(app.get(), nullptr) == process_id) return app;
  }
  return nullptr;
}

Ref<AtspiAccessible> focused_object(std::uint32_t process_id) {
  Ref<AtspiAccessible> app = application_of(process_id);
  return app ? keyboard_focus_in(app.get()) : nullptr;
}

std::optional<FocusedText> describe(AtspiAccessible* object) {
  AtspiText* text = atspi_accessible_get_text_iface(object);
  if (text == nullptr) return std::nullopt;
  Ref<AtspiText> text_ref(text);
  FocusedText out;
  if (gchar* role = atspi_accessible_get_role_name(object, nullptr)) {
    out.role = role;
    g_free(role);
  }
  out.terminal = atspi_accessible_get_role(object, nullptr) == ATSPI_ROLE_TERMINAL;
  // A browser's text field is editable without the editable-text interface: it takes typing
  // and pastes, only no direct edit.
  out.editable = has_state(object, ATSPI_STATE_EDITABLE);
  Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object));
  out.direct_edit = out.editable && editable != nullptr;
  GError* error = nullptr;
  const gint caret = atspi_text_get_caret_offset(text, &error);
  if (error != nullptr) {
    g_error_free(error);
    error = nullptr;
  } else if (caret >= 0) {
    out.caret = caret;
  }
  const gint selections = atspi_text_get_n_selections(text, nullptr);
  for (gint i = 0; i < selections && !out.selection; ++i) {
    AtspiRange* range = atspi_text_get_selection(text, i, nullptr);
    if (range == nullptr) continue;
    if (range->end_offset > range->start_offset) {
      out.selection = TextRange{range->start_offset, range->end_offset};
    }
    g_free(range);
  }
  return out;
}

AtspiError failed(std::string message) {
  return AtspiError{AtspiError::Kind::Failed, std::move(message)};
}

// Texts longer than this are not read whole to tell "unchanged" from "changed otherwise": their
// length alone tells.
constexpr gint kWholeTextCompare = 200000;
// A toolkit may apply an accepted edit a moment later.
constexpr int kReadBackAttempts = 6;
constexpr gulong kReadBackPauseMicros = 50000;

std::string text_between(AtspiText* text, gint start, gint end) {
  gchar* got = atspi_text_get_text(text, start, end, nullptr);
  if (got == nullptr) return {};
  std::string out(got);
  g_free(got);
  return out;
}

std::expected<EditOutcome, AtspiError> replace_on_worker(std::uint32_t process_id,
                                                         const std::string& text) {
  Ref<AtspiAccessible> object = focused_object(process_id);
  if (!object) return std::unexpected(failed("Nothing has the keyboard focus"));
  const std::optional<FocusedText> focused = describe(object.get());
  if (!focused || !focused->direct_edit) {
    return std::unexpected(failed("The focused object is not an editable text"));
  }
  Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object.get()));
  Ref<AtspiText> text_iface(atspi_accessible_get_text_iface(object.get()));
  const gint count_before = atspi_text_get_character_count(text_iface.get(), nullptr);
  const bool compare_whole = count_before <= kWholeTextCompare;
  const std::string before = compare_whole ? text_between(text_iface.get(), 0, -1) : std::string();
  int position = focused->caret.value_or(0);
  GError* error = nullptr;
  if (focused->selection) {
    position = focused->selection->start;
    if (!atspi_editable_text_delete_text(editable.get(), focused->selection->start,
                                         focused->selection->end, &error)) {
      std::string message = error != nullptr ? error->message : "The selection was not removed";
      if (error != nullptr) g_error_free(error);
      return std::unexpected(failed(std::move(message)));
    }
  } else if (!focused->caret) {
    // No caret and no selection: the end is where typing would go.
    position = count_before;
  }
  // The length is in bytes; the position in characters.
  if (!atspi_editable_text_insert_text(editable.get(), position, text.c_str(),
                                       static_cast<gint>(text.size()), &error)) {
    std::string message = error != nullptr ? error->message : "The text was not inserted";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(failed(std::move(message)));
  }
  const auto inserted =
      static_cast<gint>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())));
  const gint removed = focused->selection ? focused->selection->end - focused->selection->start : 0;
  EditOutcome outcome = EditOutcome::unchanged;
  for (int attempt = 0; attempt < kReadBackAttempts; ++attempt) {
    if (attempt > 0) g_usleep(kReadBackPauseMicros);
    const gint count = atspi_text_get_character_count(text_iface.get(), nullptr);
    if (count == count_before - removed + inserted &&
        text_between(text_iface.get(), position, position + inserted) == text) {
      outcome = EditOutcome::done;
      break;
    }
    const bool same =
        compare_whole ? text_between(text_iface.get(), 0, -1) == before : count == count_before;
    outcome = same ? EditOutcome::unchanged : EditOutcome::other;
  }
  if (outcome == EditOutcome::done) {
    atspi_text_set_caret_offset(text_iface.get(), position + inserted, nullptr);
  }
  return outcome;
}

}  // namespace

void watch_focus(AtspiWorker& worker) {
  // The job runs even though nobody waits for it.
  (void)worker.run([] { watch_focus_events(); }, std::chrono::milliseconds(0));
}

std::expected<FocusProbe, AtspiError> focused_text(AtspiWorker& worker, std::uint32_t process_id,
                                                   std::chrono::milliseconds deadline) {
  return worker.run(
      [process_id] {
        FocusProbe probe;
        Ref<AtspiAccessible> app = application_of(process_id);
        if (!app) return probe;
        probe.application = true;
        Ref<AtspiAccessible> object = keyboard_focus_in(app.get());
        if (!object) return probe;
        probe.focus = true;
        probe.text = describe(object.get());
        return probe;
      },
      deadline);
}

std::expected<EditOutcome, AtspiError> replace_focused_selection(
    AtspiWorker& worker, std::uint32_t process_id, const std::string& text,
    std::chrono::milliseconds deadline) {
  auto done =
      worker.run([process_id, text] { return replace_on_worker(process_id, text); }, deadline);
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(*done);
}

}  // namespace tavio::platform::atspi
