#include "platform/atspi/focus_search.h"

#include <vector>

#include "platform/atspi/accessible_state.h"
#include "platform/atspi/focus_events.h"

namespace tavio::platform::atspi {
namespace {

// A window with a huge tree must not hold the worker for long.
constexpr int kMaxVisited = 4000;
// Children of an object that manages its descendants looked at when it cannot be asked.
constexpr gint kManagedScan = 200;

bool contains(AtspiStateSet* states, AtspiStateType state) {
  return states != nullptr && atspi_state_set_contains(states, state);
}

bool takes_text(AtspiAccessible* object) {
  if (!has_state(object, ATSPI_STATE_EDITABLE)) return false;
  Ref<AtspiText> text(atspi_accessible_get_text_iface(object));
  return text != nullptr;
}

// The focused descendant of an object that manages its descendants: asked of its collection
// where it has one, else its own children only.
Ref<AtspiAccessible> focused_managed_child(AtspiAccessible* object) {
  if (Ref<AtspiCollection> collection{atspi_accessible_get_collection_iface(object)}) {
    Ref<AtspiStateSet> wanted(atspi_state_set_new(nullptr));
    atspi_state_set_add(wanted.get(), ATSPI_STATE_FOCUSED);
    Ref<AtspiMatchRule> rule(atspi_match_rule_new(
        wanted.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
        ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
    GError* error = nullptr;
    GArray* found = atspi_collection_get_matches(
        collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
    if (error != nullptr) g_error_free(error);
    if (found != nullptr) {
      Ref<AtspiAccessible> first;
      if (found->len > 0) first.reset(g_array_index(found, AtspiAccessible*, 0));
      for (guint i = 1; i < found->len; ++i)
        g_object_unref(g_array_index(found, AtspiAccessible*, i));
      g_array_free(found, TRUE);
      if (first) return first;
    }
  }
  const gint count = atspi_accessible_get_child_count(object, nullptr);
  for (gint i = 0; i < count && i < kManagedScan; ++i) {
    Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(object, i, nullptr));
    if (child && has_state(child.get(), ATSPI_STATE_FOCUSED)) return child;
  }
  return nullptr;
}

class Search {
 public:
  // `prune_hidden`: children that do not say they are showing are left out (see `walk`).
  explicit Search(bool prune_hidden) : prune_hidden_(prune_hidden) {}

  // Depth first, collecting every FOCUSED object in document order.
  void walk(AtspiAccessible* object, int depth) {
    if (++visited_ > kMaxVisited) return;
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(object));
    if (!states) return;
    if (contains(states.get(), ATSPI_STATE_FOCUSED)) found_.push_back(retained(object));
    if (contains(states.get(), ATSPI_STATE_MANAGES_DESCENDANTS)) {
      if (Ref<AtspiAccessible> child = focused_managed_child(object))
        found_.push_back(std::move(child));
      return;
    }
    // Toolkits that set SHOWING below the window set it on every object on screen, so a child
    // without it under a showing parent is hidden (a closed menu). Others (GTK 4) set it on the
    // window alone: below a parent without it nothing is pruned.
    const bool parent_shows =
        prune_hidden_ && depth >= 1 && contains(states.get(), ATSPI_STATE_SHOWING);
    const gint count = atspi_accessible_get_child_count(object, nullptr);
    for (gint i = 0; i < count && visited_ <= kMaxVisited; ++i) {
      Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(object, i, nullptr));
      if (!child) continue;
      if (parent_shows && !has_state(child.get(), ATSPI_STATE_SHOWING)) continue;
      walk(child.get(), depth + 1);
    }
  }

  // Among several FOCUSED objects, the one the latest focus event named; else an editable text,
  // which is where typing goes; otherwise the first.
  Ref<AtspiAccessible> choice(AtspiAccessible* announced) {
    for (auto& object : found_) {
      if (announced != nullptr && object.get() == announced) return std::move(object);
    }
    for (auto& object : found_) {
      if (takes_text(object.get())) return std::move(object);
    }
    if (found_.empty()) return nullptr;
    return std::move(found_.front());
  }

  // The FOCUSED object that takes text, the announced one first; null when none does.
  Ref<AtspiAccessible> text_choice(AtspiAccessible* announced) {
    Ref<AtspiAccessible> first;
    for (auto& object : found_) {
      if (!takes_text(object.get())) continue;
      if (announced != nullptr && object.get() == announced) return std::move(object);
      if (!first) first = std::move(object);
    }
    return first;
  }

 private:
  bool prune_hidden_;
  int visited_ = 0;
  std::vector<Ref<AtspiAccessible>> found_;
};

// The object a focus event named still has the focus: it says so and its window is the active
// one. Walked up by parents, so it is found where a walk from the window would not reach it.
bool still_focused(AtspiAccessible* object, AtspiAccessible* app) {
  if (!has_state(object, ATSPI_STATE_FOCUSED) || has_state(object, ATSPI_STATE_DEFUNCT)) {
    return false;
  }
  constexpr int kMaxDepth = 64;
  Ref<AtspiAccessible> at = retained(object);
  for (int depth = 0; depth < kMaxDepth && at; ++depth) {
    Ref<AtspiAccessible> parent(atspi_accessible_get_parent(at.get(), nullptr));
    if (!parent) return false;
    if (parent.get() == app) return has_state(at.get(), ATSPI_STATE_ACTIVE);
    at = std::move(parent);
  }
  return false;
}

}  // namespace

Ref<AtspiAccessible> keyboard_focus_in(AtspiAccessible* app) {
  watch_focus_events();
  const std::vector<Ref<AtspiAccessible>> announced = recent_focus_events(app);
  // States arrive as events between jobs; a job that follows a focus change at once must not
  // see the old focus.
  atspi_accessible_clear_cache(app);
  // As an assistive technology does: the focus events name the focused object, also one the
  // walk below does not reach (a web view under containers that do not say they are showing).
  // One that takes no text does not stand for the last one that does while that one still has
  // the focus: a browser announces a container of its page beside the focused textarea.
  Ref<AtspiAccessible> latest;
  for (const auto& object : announced) {
    if (!still_focused(object.get(), app)) continue;
    if (takes_text(object.get())) return retained(object.get());
    if (!latest) latest = retained(object.get());
  }
  if (latest) return latest;
  // Only an active window holds the keyboard focus: an object that still says it is focused in
  // a window behind others is not where typing goes.
  AtspiAccessible* newest = announced.empty() ? nullptr : announced.front().get();
  const gint windows = atspi_accessible_get_child_count(app, nullptr);
  for (gint i = 0; i < windows; ++i) {
    Ref<AtspiAccessible> window(atspi_accessible_get_child_at_index(app, i, nullptr));
    if (!window || !has_state(window.get(), ATSPI_STATE_ACTIVE)) continue;
    Search search(true);
    search.walk(window.get(), 0);
    Ref<AtspiAccessible> found = search.choice(newest);
    if (found && takes_text(found.get())) return found;
    // A web page may sit under containers that do not say they are showing (Epiphany's does):
    // a focused text there is reached by a walk that prunes nothing, and is where typing goes.
    Search deep(false);
    deep.walk(window.get(), 0);
    if (Ref<AtspiAccessible> text = deep.text_choice(newest)) return text;
    if (found) return found;
  }
  return nullptr;
}

}  // namespace tavio::platform::atspi
