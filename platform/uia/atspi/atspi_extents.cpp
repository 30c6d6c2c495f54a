#include "platform/uia/atspi/atspi_extents.h"

#include <limits>

#include "platform/atspi/gobject_ref.h"
#include "platform/uia/atspi/atspi_failure.h"

namespace tavio::platform::uia::atspi {
namespace {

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
  const Rect out{r->x, r->y, r->x + r->width, r->y + r->height};
  g_free(r);
  return out;
}

Outcome<Rect> screen_extents(AtspiAccessible* object) {
  Ref<AtspiComponent> component(atspi_accessible_get_component_iface(object));
  if (!component) return std::unexpected(Failure{Failure::Kind::failed, "no component"});
  return extents_in(component.get(), ATSPI_COORD_TYPE_SCREEN);
}

// The object's top-level window: the ancestor (or the object) whose parent is the application.
Ref<AtspiAccessible> toplevel_of(AtspiAccessible* object) {
  Ref<AtspiAccessible> current = retained(object);
  for (int step = 0; step < kMaxAncestors; ++step) {
    Ref<AtspiAccessible> parent(atspi_accessible_get_parent(current.get(), nullptr));
    if (!parent) return nullptr;
    if (atspi_accessible_get_role(parent.get(), nullptr) == ATSPI_ROLE_APPLICATION) {
      return current;
    }
    current = std::move(parent);
  }
  return nullptr;
}

}  // namespace

Outcome<ReportedExtents> read_extents(AtspiAccessible* object) {
  Ref<AtspiComponent> component(atspi_accessible_get_component_iface(object));
  if (!component) return std::unexpected(Failure{Failure::Kind::failed, "no component"});
  auto screen = extents_in(component.get(), ATSPI_COORD_TYPE_SCREEN);
  if (!screen) return std::unexpected(screen.error());
  ReportedExtents out{*screen, std::nullopt};
  auto window = extents_in(component.get(), ATSPI_COORD_TYPE_WINDOW);
  if (placed_nowhere(*screen) || !window || window->left != screen->left ||
      window->top != screen->top) {
    return out;
  }
  Ref<AtspiAccessible> toplevel = toplevel_of(object);
  if (!toplevel) return out;
  auto toplevel_place = screen_extents(toplevel.get());
  if (!toplevel_place) return out;
  ReportedExtents::Toplevel top;
  top.process_id = atspi_accessible_get_process_id(toplevel.get(), nullptr);
  gchar* name = atspi_accessible_get_name(toplevel.get(), nullptr);
  top.title = name != nullptr ? name : "";
  g_free(name);
  top.reported = {toplevel_place->left, toplevel_place->top};
  out.same_in_window = std::move(top);
  return out;
}

Outcome<bool> read_shown(AtspiAccessible* object) {
  Ref<AtspiStateSet> states(atspi_accessible_get_state_set(object));
  if (!states || !atspi_state_set_contains(states.get(), ATSPI_STATE_VISIBLE)) return false;
  if (atspi_state_set_contains(states.get(), ATSPI_STATE_DEFUNCT)) {
    return std::unexpected(Failure{Failure::Kind::not_available, "the object is defunct"});
  }
  auto place = screen_extents(object);
  if (!place) return std::unexpected(place.error());
  return place->right > place->left && place->bottom > place->top && !placed_nowhere(*place);
}

Outcome<void> confirm_present(AtspiAccessible* object) {
  Ref<AtspiStateSet> states(atspi_accessible_get_state_set(object));
  if (states && atspi_state_set_contains(states.get(), ATSPI_STATE_DEFUNCT)) {
    return std::unexpected(Failure{Failure::Kind::not_available, "the object is defunct"});
  }
  // Attributes are never answered from the cache, so this reaches the application.
  GError* error = nullptr;
  GHashTable* attributes = atspi_accessible_get_attributes(object, &error);
  if (attributes != nullptr) g_hash_table_unref(attributes);
  if (error != nullptr) {
    Failure failure = failure_of(error);
    if (failure.kind == Failure::Kind::not_available) return std::unexpected(failure);
  }
  return {};
}

std::optional<gint> index_in_parent(AtspiAccessible* object, AtspiAccessible* parent) {
  GError* error = nullptr;
  const gint index = atspi_accessible_get_index_in_parent(object, &error);
  if (error != nullptr) {
    g_error_free(error);
  } else if (index >= 0) {
    return index;
  }
  const gint count = atspi_accessible_get_child_count(parent, nullptr);
  for (gint i = 0; i < count; ++i) {
    Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(parent, i, nullptr));
    if (child.get() == object) return i;
  }
  return std::nullopt;
}

}  // namespace tavio::platform::uia::atspi
