#include "platform/uia/atspi/atspi_extents.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/atspi/accessible_state.h"
#include "platform/atspi/gobject_ref.h"
#include "platform/uia/atspi/atspi_failure.h"

namespace tavio::platform::uia::atspi {
namespace {

using platform::atspi::CallBound;
using platform::atspi::has_state;
using platform::atspi::Ref;
using platform::atspi::retained;

// Parents above an object before its application: deeper chains are not a window's.
constexpr int kMaxAncestors = 64;

// GTK 3 places an object that is not on the screen (a tab in the background) at the most
// negative coordinate, with its last size.
bool placed_nowhere(const Rect& r) {
  return r.left == std::numeric_limits<std::int32_t>::min() ||
         r.top == std::numeric_limits<std::int32_t>::min();
}

Outcome<Rect> extents_in(AtspiComponent* component, AtspiCoordType type) {
  GError* error = nullptr;
  AtspiRect* r = atspi_component_get_extents(component, type, &error);
  if (error != nullptr) return std::unexpected(failure_of(error));
  if (r == nullptr) return std::unexpected(Failure{Failure::Kind::failed, "no extents"});
  const Rect out = rect_of_extent(r->x, r->y, r->width, r->height);
  g_free(r);
  return out;
}

Outcome<Rect> screen_extents(AtspiAccessible* object) {
  Ref<AtspiComponent> component(atspi_accessible_get_component_iface(object));
  if (!component) return std::unexpected(Failure{Failure::Kind::failed, "no component"});
  return extents_in(component.get(), ATSPI_COORD_TYPE_SCREEN);
}

// The object's top-level window: the ancestor (or the object) whose parent is the application.
Ref<AtspiAccessible> toplevel_of(AtspiAccessible* object, CallBound& calls) {
  Ref<AtspiAccessible> current = retained(object);
  for (int step = 0; step < kMaxAncestors; ++step) {
    if (!calls.next()) return nullptr;
    Ref<AtspiAccessible> parent(atspi_accessible_get_parent(current.get(), nullptr));
    if (!parent) return nullptr;
    if (atspi_accessible_get_role(parent.get(), nullptr) == ATSPI_ROLE_APPLICATION) {
      return current;
    }
    current = std::move(parent);
  }
  return nullptr;
}

// GTK 4 sets SHOWING on its windows alone; every other toolkit keeps it on what is on view.
bool keeps_showing(AtspiAccessible* object) { return !is_gtk4(object); }

// A page of a tab list whose tab is not the selected one: behind the selected tab's page.
Outcome<bool> in_unselected_tab(AtspiAccessible* object, AtspiAccessible* parent) {
  if (atspi_accessible_get_role(object, nullptr) != ATSPI_ROLE_PAGE_TAB) return false;
  if (atspi_accessible_get_role(parent, nullptr) != ATSPI_ROLE_PAGE_TAB_LIST) return false;
  auto selected = holds_any_state(object, {ATSPI_STATE_SELECTED});
  if (!selected) return std::unexpected(selected.error());
  return !*selected;
}

// The top-level window the object is in (none for an object without an application above it,
// or the window itself), and whether a page tab above it is not the selected one.
struct Ancestry {
  Ref<AtspiAccessible> toplevel;
  bool behind_another_tab = false;
};

Outcome<Ancestry> ancestry_of(AtspiAccessible* object, CallBound& calls) {
  Ancestry out;
  Ref<AtspiAccessible> current = retained(object);
  for (int step = 0; step < kMaxAncestors; ++step) {
    if (!calls.next()) return out;
    Ref<AtspiAccessible> parent(atspi_accessible_get_parent(current.get(), nullptr));
    if (!parent) return out;
    if (atspi_accessible_get_role(parent.get(), nullptr) == ATSPI_ROLE_APPLICATION) {
      if (current.get() != object) out.toplevel = std::move(current);
      return out;
    }
    auto behind = in_unselected_tab(current.get(), parent.get());
    if (!behind) return std::unexpected(behind.error());
    if (*behind) out.behind_another_tab = true;
    current = std::move(parent);
  }
  return out;
}

Failure no_answer() { return {Failure::Kind::no_answer, "its application did not answer in time"}; }

}  // namespace

// Why the application did not answer a call of the object: it has gone, or it does not answer
// in time; none when it answered.
std::optional<Failure> unanswered(AtspiAccessible* object) {
  // Asked of the application itself, past libatspi's caches: once a call of an application
  // timed out, libatspi answers its interfaces and attributes as none, without an error. Every
  // object's proxy implements the component interface, whatever the object offers.
  GError* error = nullptr;
  g_free(atspi_component_get_extents(ATSPI_COMPONENT(object), ATSPI_COORD_TYPE_SCREEN, &error));
  if (error == nullptr) return std::nullopt;
  Failure failure = failure_of(error);
  if (failure.kind == Failure::Kind::failed) return std::nullopt;
  return failure;
}

bool is_gtk4(AtspiAccessible* object) {
  // Only the application object answers for its toolkit.
  Ref<AtspiAccessible> application(atspi_accessible_get_application(object, nullptr));
  if (!application) return false;
  gchar* name = atspi_accessible_get_toolkit_name(application.get(), nullptr);
  gchar* version = atspi_accessible_get_toolkit_version(application.get(), nullptr);
  const bool gtk4 = name != nullptr && std::string_view(name) == "GTK" && version != nullptr &&
                    std::string_view(version).starts_with("4.");
  g_free(name);
  g_free(version);
  return gtk4;
}

Outcome<ReportedExtents> read_extents(AtspiAccessible* object, CallBound& calls) {
  Ref<AtspiComponent> component(atspi_accessible_get_component_iface(object));
  if (!component) return std::unexpected(Failure{Failure::Kind::failed, "no component"});
  auto screen = extents_in(component.get(), ATSPI_COORD_TYPE_SCREEN);
  if (!screen) return std::unexpected(screen.error());
  ReportedExtents out{*screen, std::nullopt};
  // A rectangle whose window-relative half went unanswered is not known to be the screen's.
  if (!calls.next()) return std::unexpected(no_answer());
  auto window = extents_in(component.get(), ATSPI_COORD_TYPE_WINDOW);
  if (!calls.answered()) return std::unexpected(no_answer());
  if (placed_nowhere(*screen) || !window || window->left != screen->left ||
      window->top != screen->top) {
    return out;
  }
  Ref<AtspiAccessible> toplevel = toplevel_of(object, calls);
  if (calls.missed() || !calls.next()) return std::unexpected(no_answer());
  if (!toplevel) return out;
  auto toplevel_place = screen_extents(toplevel.get());
  if (!calls.answered()) return std::unexpected(no_answer());
  if (!toplevel_place) return out;
  ReportedExtents::Toplevel top;
  top.process_id = atspi_accessible_get_process_id(toplevel.get(), nullptr);
  if (!calls.next()) return std::unexpected(no_answer());
  gchar* name = atspi_accessible_get_name(toplevel.get(), nullptr);
  top.title = name != nullptr ? name : "";
  g_free(name);
  top.reported = {toplevel_place->left, toplevel_place->top};
  // Only the size of such a toolkit's top-level tells its window from a same-titled one.
  top.frame = {*toplevel_place, true, has_state(toplevel.get(), ATSPI_STATE_ACTIVE)};
  top.identity = toplevel.get();
  if (!calls.answered()) return std::unexpected(no_answer());
  out.same_in_window = std::move(top);
  return out;
}

Outcome<bool> read_shown(AtspiAccessible* object, CallBound& calls) {
  auto [states, waited] = timed_states(object);
  // libatspi answers states it could not read (the application gone, or not answering in time)
  // as defunct alone: told apart, not taken for "hidden".
  if (states && atspi_state_set_contains(states.get(), ATSPI_STATE_DEFUNCT)) {
    return std::unexpected(defunct_failure(object, waited));
  }
  if (!states || !atspi_state_set_contains(states.get(), ATSPI_STATE_VISIBLE)) return false;
  if (!calls.next()) return std::unexpected(no_answer());
  const bool showing_kept = keeps_showing(object);
  if (showing_kept && !atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING)) return false;
  Ref<AtspiComponent> component(atspi_accessible_get_component_iface(object));
  if (!component) return std::unexpected(Failure{Failure::Kind::failed, "no component"});
  if (!calls.next()) return std::unexpected(no_answer());
  auto place = extents_in(component.get(), ATSPI_COORD_TYPE_SCREEN);
  if (!place) return std::unexpected(place.error());
  if (place->right <= place->left || place->bottom <= place->top || placed_nowhere(*place)) {
    return false;
  }
  auto above = ancestry_of(object, calls);
  if (calls.missed()) return std::unexpected(no_answer());
  if (!above) return std::unexpected(above.error());
  if (above->behind_another_tab) return false;
  // Both answers come from the one application, in the same coordinates whatever its toolkit.
  if (above->toplevel) {
    if (!calls.next()) return std::unexpected(no_answer());
    auto window = screen_extents(above->toplevel.get());
    if (window && !rects_meet(*place, *window)) return false;
  }
  if (showing_kept) return true;
  if (!calls.next()) return std::unexpected(no_answer());
  // A GTK 4 page behind another keeps its size and states; only its widget no longer takes a
  // point. GTK 4 answers its extents, and reads a point, relative to its window.
  GError* error = nullptr;
  const gboolean holds_middle = atspi_component_contains(
      component.get(), place->left + (place->right - place->left) / 2,
      place->top + (place->bottom - place->top) / 2, ATSPI_COORD_TYPE_WINDOW, &error);
  if (error != nullptr) {
    g_error_free(error);
    return true;
  }
  return holds_middle != FALSE;
}

Outcome<void> confirm_present(AtspiAccessible* object) {
  const auto read = timed_states(object);
  if (read.defunct()) return std::unexpected(defunct_failure(object, read.waited));
  auto why = unanswered(object);
  if (why && why->kind == Failure::Kind::not_available) return std::unexpected(*why);
  return {};
}

// Most of the worker's 800 ms call time-out.
constexpr std::chrono::milliseconds kStatesUnansweredAfter{600};

TimedStates timed_states(AtspiAccessible* object) {
  const auto asked = std::chrono::steady_clock::now();
  Ref<AtspiStateSet> states(atspi_accessible_get_state_set(object));
  return {std::move(states), std::chrono::steady_clock::now() - asked};
}

Outcome<bool> holds_any_state(AtspiAccessible* object, std::initializer_list<AtspiStateType> wanted) {
  const auto read = timed_states(object);
  if (read.defunct()) return std::unexpected(defunct_failure(object, read.waited));
  if (!read.states) return false;
  return std::ranges::any_of(wanted, [&](AtspiStateType state) {
    return atspi_state_set_contains(read.states.get(), state);
  });
}

bool TimedStates::defunct() const {
  return states && atspi_state_set_contains(states.get(), ATSPI_STATE_DEFUNCT);
}

Failure defunct_failure(AtspiAccessible* object, std::chrono::steady_clock::duration waited) {
  if (auto why = unanswered(object)) return *why;
  // An object that has gone is answered at once; states that took most of a call's time were
  // not answered, whatever the next call says.
  if (waited >= kStatesUnansweredAfter) return no_answer();
  return Failure{Failure::Kind::not_available, "the object is defunct"};
}

}  // namespace tavio::platform::uia::atspi
