#include "platform/atspi/focused_text.h"

#include <atspi/atspi.h>

#include <memory>

#include "platform/atspi/gobject_ref.h"

namespace tavio::platform::atspi {

namespace {

// Trees are walked only as far as this many objects: a window with a huge table must not hold
// the worker for long.
constexpr int kMaxVisited = 4000;


struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

bool has_state(AtspiAccessible* object, AtspiStateType state) {
  Ref<AtspiStateSet> states(atspi_accessible_get_state_set(object));
  return states && atspi_state_set_contains(states.get(), state);
}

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

// Depth first through showing objects; objects that manage their descendants (tables, long
// lists) are not entered: their children are made up on demand.
Ref<AtspiAccessible> focused_below(AtspiAccessible* object, int& visited) {
  if (++visited > kMaxVisited) return nullptr;
  Ref<AtspiStateSet> states(atspi_accessible_get_state_set(object));
  if (!states) return nullptr;
  if (atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) {
    return Ref<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(object)));
  }
  if (atspi_state_set_contains(states.get(), ATSPI_STATE_MANAGES_DESCENDANTS)) return nullptr;
  const gint count = atspi_accessible_get_child_count(object, nullptr);
  for (gint i = 0; i < count; ++i) {
    Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(object, i, nullptr));
    if (!child) continue;
    Ref<AtspiStateSet> child_states(atspi_accessible_get_state_set(child.get()));
    if (!child_states || !atspi_state_set_contains(child_states.get(), ATSPI_STATE_SHOWING)) {
      continue;
    }
    if (Ref<AtspiAccessible> found = focused_below(child.get(), visited)) return found;
  }
  return nullptr;
}

Ref<AtspiAccessible> focused_in(AtspiAccessible* app) {
  // States arrive as events between jobs; a job that follows a focus change at once must not
  // see the old focus.
  atspi_accessible_clear_cache(app);
  const gint windows = atspi_accessible_get_child_count(app, nullptr);
  int visited = 0;
  // Only an active window holds the keyboard focus: an object that still says it is focused in
  // a window behind others is not where typing goes (nor is a process that merely claims the
  // front window's process id).
  for (gint i = 0; i < windows; ++i) {
    Ref<AtspiAccessible> window(atspi_accessible_get_child_at_index(app, i, nullptr));
    if (!window || !has_state(window.get(), ATSPI_STATE_ACTIVE)) continue;
    if (Ref<AtspiAccessible> found = focused_below(window.get(), visited)) return found;
  }
  return nullptr;
}

Ref<AtspiAccessible> focused_object(std::uint32_t process_id) {
  Ref<AtspiAccessible> app = application_of(process_id);
  return app ? focused_in(app.get()) : nullptr;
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
  Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object));
  out.editable = editable != nullptr && has_state(object, ATSPI_STATE_EDITABLE);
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

std::expected<void, AtspiError> replace_on_worker(std::uint32_t process_id,
                                                  const std::string& text) {
  Ref<AtspiAccessible> object = focused_object(process_id);
  if (!object) return std::unexpected(failed("Nothing has the keyboard focus"));
  const std::optional<FocusedText> focused = describe(object.get());
  if (!focused || !focused->editable) {
    return std::unexpected(failed("The focused object is not an editable text"));
  }
  Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object.get()));
  Ref<AtspiText> text_iface(atspi_accessible_get_text_iface(object.get()));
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
    position = atspi_text_get_character_count(text_iface.get(), nullptr);
  }
  // The length is in bytes; the position in characters.
  if (!atspi_editable_text_insert_text(editable.get(), position, text.c_str(),
                                       static_cast<gint>(text.size()), &error)) {
    std::string message = error != nullptr ? error->message : "The text was not inserted";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(failed(std::move(message)));
  }
  const glong inserted = g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size()));
  atspi_text_set_caret_offset(text_iface.get(), position + static_cast<gint>(inserted), nullptr);
  return {};
}

}  // namespace

std::expected<FocusProbe, AtspiError> focused_text(AtspiWorker& worker, std::uint32_t process_id,
                                                   std::chrono::milliseconds deadline) {
  return worker.run(
      [process_id] {
        FocusProbe probe;
        Ref<AtspiAccessible> app = application_of(process_id);
        if (!app) return probe;
        probe.application = true;
        Ref<AtspiAccessible> object = focused_in(app.get());
        if (!object) return probe;
        probe.focus = true;
        probe.text = describe(object.get());
        return probe;
      },
      deadline);
}

std::expected<void, AtspiError> replace_focused_selection(AtspiWorker& worker,
                                                          std::uint32_t process_id,
                                                          const std::string& text,
                                                          std::chrono::milliseconds deadline) {
  auto done = worker.run([process_id, text] { return replace_on_worker(process_id, text); },
                         deadline);
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(*done);
}

}  // namespace tavio::platform::atspi
