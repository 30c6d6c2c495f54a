#include "platform/atspi/focused_text.h"

#include <atspi/atspi.h>
#include <glib.h>

#include <memory>

#include "platform/atspi/accessible_state.h"
#include "platform/atspi/focus_events.h"
#include "platform/atspi/focus_search.h"
#include "platform/atspi/focused_text_internal.h"
#include "platform/atspi/gobject_ref.h"
#include "platform/atspi/text_watch.h"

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

AtspiError failed(std::string message) {
  return AtspiError{AtspiError::Kind::Failed, std::move(message)};
}

std::expected<void, AtspiError> edit_failed(GError* error, const char* otherwise) {
  std::string message = error != nullptr ? error->message : otherwise;
  if (error != nullptr) g_error_free(error);
  return std::unexpected(failed(std::move(message)));
}

// A toolkit may apply an accepted edit a while later: the read-back waits for it this long.
constexpr std::chrono::milliseconds kReadBackWait{1500};
constexpr std::chrono::milliseconds kEditDeadline{2000};

}  // namespace

namespace detail {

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

}  // namespace detail

void watch_focus(AtspiWorker& worker) {
  // The job runs even though nobody waits for it.
  (void)worker.run(
      [] {
        watch_focus_events();
        watch_text_changes();
      },
      std::chrono::milliseconds(0));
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
        probe.text = detail::describe(object.get());
        if (!probe.text) {
          const AtspiRole role = atspi_accessible_get_role(object.get(), nullptr);
          probe.canvas = role == ATSPI_ROLE_DRAWING_AREA || role == ATSPI_ROLE_CANVAS;
        }
        return probe;
      },
      deadline);
}

std::expected<EditOutcome, AtspiError> replace_focused_selection(
    AtspiWorker& worker, std::uint32_t process_id, const std::string& text,
    std::chrono::milliseconds deadline) {
  auto watched = watch_focused_text(worker, process_id, deadline);
  if (!watched) return std::unexpected(std::move(watched.error()));
  TextWatch& watch = **watched;
  if (!watch.focused().direct_edit) {
    return std::unexpected(failed("The focused object is not an editable text"));
  }
  const TextRange range = watch.insertion_range();
  // The transcript goes in after the selection first, and the selection goes only once the
  // transcript stands: a field that refuses the insertion keeps the user's text as it was.
  auto inserted = worker.run(
      [id = watch.id(), at = range.end, text]() -> std::expected<void, AtspiError> {
        AtspiAccessible* object = watched_object(id);
        if (object == nullptr) return std::unexpected(failed("The focused object went away"));
        Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object));
        if (!editable) return std::unexpected(failed("The focused object is not an editable text"));
        GError* error = nullptr;
        // The length is in bytes; the position in characters.
        if (!atspi_editable_text_insert_text(editable.get(), at, text.c_str(),
                                             static_cast<gint>(text.size()), &error)) {
          return edit_failed(error, "The text was not inserted");
        }
        return {};
      },
      deadline);
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  if (!*inserted) return std::unexpected(std::move(inserted->error()));
  const auto length =
      static_cast<gint>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())));
  if (length > 0) {
    switch (watch.await_insertion(TextRange{range.end, range.end}, static_cast<std::size_t>(length),
                                  kReadBackWait)) {
      case TextChange::inserted:
        break;
      case TextChange::unchanged:
        // A toolkit moves the caret to where it was asked to insert, refused or not: the
        // selection or caret goes back to where the user left it, for the paste that follows.
        (void)worker.run(
            [id = watch.id(), focused = watch.focused()] {
              restore_selection(watched_object(id), focused);
            },
            kEditDeadline);
        return EditOutcome::unchanged;
      case TextChange::partial:
      case TextChange::other:
        return EditOutcome::other;
    }
  }
  // Deleting what lies before the new text leaves the new text's offsets shifted by as much.
  (void)worker.run(
      [id = watch.id(), range, length] {
        AtspiAccessible* object = watched_object(id);
        if (object == nullptr) return;
        int caret = range.end + length;
        if (range.end > range.start) {
          Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object));
          if (editable &&
              atspi_editable_text_delete_text(editable.get(), range.start, range.end, nullptr)) {
            caret = range.start + length;
          }
        }
        Ref<AtspiText> text_iface(atspi_accessible_get_text_iface(object));
        if (text_iface) atspi_text_set_caret_offset(text_iface.get(), caret, nullptr);
      },
      kEditDeadline);
  return EditOutcome::done;
}

}  // namespace tavio::platform::atspi
