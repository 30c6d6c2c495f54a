#include "platform/uia/atspi/atspi_accessibility.h"

#include <atspi/atspi.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/log.h"
#include "platform/atspi/accessible_state.h"
#include "platform/atspi/atspi_worker.h"
#include "platform/atspi/gobject_ref.h"
#include "platform/uia/atspi/atspi_extents.h"
#include "platform/uia/atspi/atspi_failure.h"
#include "platform/uia/window_match.h"

namespace tavio::platform::uia::atspi {
namespace {

using platform::atspi::AtspiError;
using platform::atspi::AtspiWorker;
using platform::atspi::CallBound;

// One libatspi job may make a few D-Bus calls, each bounded by the worker's own time-out.
constexpr std::chrono::milliseconds kJobDeadline{5000};

using platform::atspi::has_state;
using platform::atspi::Ref;

// A job the worker could not run or finish in time.
Failure job_failure(const AtspiError& error) { return {Failure::Kind::failed, error.message}; }

Failure not_answered() {
  return {Failure::Kind::no_answer, "its application did not answer in time"};
}

// Calls on a dead object may still answer from the cache; its state says it is gone. libatspi
// answers the states of an application that does not answer in time as defunct too: asked
// again, past the cache, that one is told apart.
std::optional<Failure> gone_check(AtspiAccessible* object) {
  const auto read = timed_states(object);
  if (!read.defunct()) return std::nullopt;
  return defunct_failure(object, read.waited);
}

// Runs `job` (returning an Outcome) on the worker.
template <class F>
auto on_worker(AtspiWorker& worker, F job) -> std::invoke_result_t<F&> {
  auto ran = worker.run(std::move(job), kJobDeadline);
  if (!ran) return std::unexpected(job_failure(ran.error()));
  return std::move(*ran);
}

struct RoleType {
  AtspiRole role;
  std::int32_t control_type;
};

// clang-format off
constexpr std::array<RoleType, 72> kRoleTypes = {{
    {ATSPI_ROLE_PUSH_BUTTON, 50000},     {ATSPI_ROLE_TOGGLE_BUTTON, 50000},
    {ATSPI_ROLE_PUSH_BUTTON_MENU, 50031},
    {ATSPI_ROLE_CALENDAR, 50001},        {ATSPI_ROLE_DATE_EDITOR, 50001},
    {ATSPI_ROLE_CHECK_BOX, 50002},       {ATSPI_ROLE_COMBO_BOX, 50003},
    {ATSPI_ROLE_ENTRY, 50004},           {ATSPI_ROLE_PASSWORD_TEXT, 50004},
    {ATSPI_ROLE_TEXT, 50004},            {ATSPI_ROLE_EDITBAR, 50004},
    {ATSPI_ROLE_AUTOCOMPLETE, 50004},    {ATSPI_ROLE_LINK, 50005},
    {ATSPI_ROLE_IMAGE, 50006},           {ATSPI_ROLE_ICON, 50006},
    {ATSPI_ROLE_DESKTOP_ICON, 50006},    {ATSPI_ROLE_LIST_ITEM, 50007},
    {ATSPI_ROLE_LIST, 50008},            {ATSPI_ROLE_LIST_BOX, 50008},
    {ATSPI_ROLE_MENU, 50009},            {ATSPI_ROLE_POPUP_MENU, 50009},
    {ATSPI_ROLE_MENU_BAR, 50010},        {ATSPI_ROLE_MENU_ITEM, 50011},
    {ATSPI_ROLE_CHECK_MENU_ITEM, 50011}, {ATSPI_ROLE_RADIO_MENU_ITEM, 50011},
    {ATSPI_ROLE_TEAROFF_MENU_ITEM, 50011},
    {ATSPI_ROLE_PROGRESS_BAR, 50012},    {ATSPI_ROLE_LEVEL_BAR, 50012},
    {ATSPI_ROLE_RADIO_BUTTON, 50013},    {ATSPI_ROLE_SCROLL_BAR, 50014},
    {ATSPI_ROLE_SLIDER, 50015},          {ATSPI_ROLE_DIAL, 50015},
    {ATSPI_ROLE_SPIN_BUTTON, 50016},     {ATSPI_ROLE_STATUS_BAR, 50017},
    {ATSPI_ROLE_PAGE_TAB_LIST, 50018},   {ATSPI_ROLE_PAGE_TAB, 50019},
    {ATSPI_ROLE_LABEL, 50020},           {ATSPI_ROLE_STATIC, 50020},
    {ATSPI_ROLE_ACCELERATOR_LABEL, 50020}, {ATSPI_ROLE_CAPTION, 50020},
    {ATSPI_ROLE_HEADING, 50020},         {ATSPI_ROLE_PARAGRAPH, 50020},
    {ATSPI_ROLE_TOOL_BAR, 50021},        {ATSPI_ROLE_TOOL_TIP, 50022},
    {ATSPI_ROLE_TREE, 50023},            {ATSPI_ROLE_TREE_TABLE, 50023},
    {ATSPI_ROLE_TREE_ITEM, 50024},       {ATSPI_ROLE_PANEL, 50026},
    {ATSPI_ROLE_GROUPING, 50026},        {ATSPI_ROLE_SECTION, 50026},
    {ATSPI_ROLE_FORM, 50026},            {ATSPI_ROLE_TABLE_CELL, 50029},
    {ATSPI_ROLE_TABLE_ROW, 50029},       {ATSPI_ROLE_DOCUMENT_FRAME, 50030},
    {ATSPI_ROLE_DOCUMENT_TEXT, 50030},   {ATSPI_ROLE_DOCUMENT_WEB, 50030},
    {ATSPI_ROLE_FRAME, 50032},           {ATSPI_ROLE_WINDOW, 50032},
    {ATSPI_ROLE_DIALOG, 50032},          {ATSPI_ROLE_ALERT, 50032},
    {ATSPI_ROLE_FILE_CHOOSER, 50032},    {ATSPI_ROLE_FILLER, 50033},
    {ATSPI_ROLE_SCROLL_PANE, 50033},     {ATSPI_ROLE_VIEWPORT, 50033},
    {ATSPI_ROLE_SPLIT_PANE, 50033},      {ATSPI_ROLE_ROOT_PANE, 50033},
    {ATSPI_ROLE_LAYERED_PANE, 50033},    {ATSPI_ROLE_DESKTOP_FRAME, 50033},
    {ATSPI_ROLE_HEADER, 50034},          {ATSPI_ROLE_TABLE_COLUMN_HEADER, 50035},
    {ATSPI_ROLE_TABLE, 50036},           {ATSPI_ROLE_SEPARATOR, 50038},
}};
// clang-format on

// The action an Invoke stands for: a click of a button, a jump of a link.
constexpr std::array<std::string_view, 3> kInvokeActions = {"click", "press", "jump"};

std::optional<gint> invoke_action_index(AtspiAccessible* object) {
  Ref<AtspiAction> action(atspi_accessible_get_action_iface(object));
  if (!action) return std::nullopt;
  const gint count = atspi_action_get_n_actions(action.get(), nullptr);
  for (std::string_view wanted : kInvokeActions) {
    for (gint i = 0; i < count; ++i) {
      gchar* name = atspi_action_get_action_name(action.get(), i, nullptr);
      const bool match = name != nullptr && wanted == name;
      g_free(name);
      if (match) return i;
    }
  }
  return std::nullopt;
}

bool is_editable(AtspiAccessible* object) {
  Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object));
  return editable && has_state(object, ATSPI_STATE_EDITABLE);
}

Outcome<std::string> string_of(gchar* text, GError* error) {
  if (error != nullptr) return std::unexpected(failure_of(error));
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

// Children read for a parent that manages its descendants: a spreadsheet's table has more cells
// than a search could ever visit.
constexpr gint kMaxManagedChildren = 2048;

// The cells of a table between those at its top-left and bottom-right corners: what is on view.
std::optional<std::vector<AtspiAccessible*>> cells_on_view(AtspiAccessible* object,
                                                           CallBound& calls) {
  Ref<AtspiTable> table(atspi_accessible_get_table_iface(object));
  Ref<AtspiComponent> component(atspi_accessible_get_component_iface(object));
  if (!table || !component) return std::nullopt;
  AtspiRect* r = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, nullptr);
  if (r == nullptr) return std::nullopt;
  const Rect place = rect_of_extent(r->x, r->y, r->width, r->height);
  g_free(r);
  if (place.right - place.left < 3 || place.bottom - place.top < 3) return std::nullopt;
  const auto cell_at = [&](std::int32_t x, std::int32_t y) -> std::optional<std::pair<gint, gint>> {
    if (!calls.next()) return std::nullopt;
    Ref<AtspiAccessible> cell(atspi_component_get_accessible_at_point(
        component.get(), x, y, ATSPI_COORD_TYPE_SCREEN, nullptr));
    if (!cell) return std::nullopt;
    const gint index = atspi_accessible_get_index_in_parent(cell.get(), nullptr);
    if (index < 0) return std::nullopt;
    return std::pair{atspi_table_get_row_at_index(table.get(), index, nullptr),
                     atspi_table_get_column_at_index(table.get(), index, nullptr)};
  };
  // The top rows may be headers, which are no cells: looked for a little lower down.
  constexpr int kProbes = 16;
  const std::int32_t step = std::max<std::int32_t>(1, (place.bottom - place.top) / kProbes);
  std::optional<std::pair<gint, gint>> first;
  for (std::int32_t y = place.top + 1; !first && y < place.bottom - 1; y += step) {
    first = cell_at(place.left + 1, y);
  }
  const auto last = cell_at(place.right - 2, place.bottom - 2);
  if (!first || !last || first->first < 0 || first->second < 0 || last->first < first->first ||
      last->second < first->second) {
    return std::nullopt;
  }
  std::vector<AtspiAccessible*> out;
  for (gint row = first->first; row <= last->first; ++row) {
    for (gint column = first->second; column <= last->second; ++column) {
      if (static_cast<gint>(out.size()) >= kMaxManagedChildren) return out;
      if (!calls.next()) return out;
      AtspiAccessible* cell = atspi_table_get_accessible_at(table.get(), row, column, nullptr);
      if (cell != nullptr) out.push_back(cell);
    }
  }
  return out;
}

// The object's children from its own list (transfer full); a child that cannot be read is
// left out. Applications' sibling indexes are not trusted: some answer a wrong one.
// With a bound, a child that went unanswered ends the list with no_answer: the next would wait
// as long again.
Outcome<std::vector<AtspiAccessible*>> children_of(AtspiAccessible* object, CallBound& calls) {
  GError* error = nullptr;
  const gint count = atspi_accessible_get_child_count(object, &error);
  if (error != nullptr) return std::unexpected(failure_of(error));
  gint wanted = count;
  std::vector<AtspiAccessible*> out;
  const auto unanswered = [&] {
    for (AtspiAccessible* child : out) g_object_unref(child);
    return std::unexpected(not_answered());
  };
  if (has_state(object, ATSPI_STATE_MANAGES_DESCENDANTS)) {
    if (auto on_view = cells_on_view(object, calls)) {
      out = std::move(*on_view);
      if (calls.missed()) return unanswered();
      return out;
    }
    if (calls.missed()) return unanswered();
    wanted = std::min(count, kMaxManagedChildren);
  }
  for (gint i = 0; i < wanted; ++i) {
    if (!calls.next()) return unanswered();
    AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, &error);
    if (error != nullptr) {
      g_clear_error(&error);
      continue;
    }
    if (child != nullptr) out.push_back(child);
  }
  if (!calls.answered()) return unanswered();
  return out;
}

// In a search of the whole desktop, the longest an application's job may take before one of
// its calls has gone unanswered: a quarter of the time left, and no less than kFirstTry.
// Several applications that do not answer then share the search's time with those that do,
// instead of each taking the rest of it in turn.
constexpr std::chrono::milliseconds kFirstTry{200};

// The application an object belongs to, read from the proxy itself (no call).
const void* application_of(AtspiAccessible* object) {
  return static_cast<const void*>(ATSPI_OBJECT(object)->app);
}

// Its bus name, for the logs (no call).
std::string bus_name_of(AtspiAccessible* object) {
  const AtspiApplication* app = ATSPI_OBJECT(object)->app;
  return app != nullptr && app->bus_name != nullptr ? app->bus_name : "?";
}

}  // namespace

// The applications whose call went unanswered in a search and that have not answered one
// since, kept from search to search: a search of the desktop walks them after the others, so
// that applications which answer are searched while the time lasts, however many hang ahead
// of them on the bus. Keyed as SearchCalls is: a key may outlive its application, and one that
// comes to its address is walked last until it first answers.
class LatelyUnanswered {
 public:
  void add(const void* application) {
    std::lock_guard lock(mutex_);
    applications_.insert(application);
  }
  void answered(const void* application) {
    std::lock_guard lock(mutex_);
    applications_.erase(application);
  }
  bool contains(const void* application) const {
    std::lock_guard lock(mutex_);
    return applications_.contains(application);
  }

 private:
  mutable std::mutex mutex_;
  std::set<const void*> applications_;
};

namespace {

// The calls of one search: when its time ends, and which applications did not answer one of
// them. Across the desktop, an application whose call was not answered on its first try is
// held back for the rest of that pass (bound_until starts the next) and then given the time
// left. One that does not answer then is held back for the rest of that pass again, never
// given up: an application slowed by a loaded machine misses a call as a hung one does, and
// is searched in a later pass while the search has time; a hung one costs each pass no more
// than one unanswered call. Keyed by libatspi's application object, which every object of one
// application shares.
class SearchCalls {
 public:
  explicit SearchCalls(std::shared_ptr<LatelyUnanswered> lately) : lately_(std::move(lately)) {}
  void bound_until(std::chrono::steady_clock::time_point until) {
    std::lock_guard lock(mutex_);
    until_ = until;
    held_back_.clear();
  }
  std::optional<std::chrono::steady_clock::time_point> until() const {
    std::lock_guard lock(mutex_);
    return until_;
  }
  void spans_applications() {
    std::lock_guard lock(mutex_);
    spans_ = true;
  }
  // Whether the application's calls are to be kept to kFirstTry.
  bool on_first_try(const void* application) const {
    std::lock_guard lock(mutex_);
    return spans_ && !tried_.contains(application);
  }
  // Its call was not answered in the time it was given: not asked again in this pass.
  void not_answered(const void* application) {
    if (application == nullptr) return;
    lately_->add(application);
    std::lock_guard lock(mutex_);
    tried_.insert(application);
    held_back_.insert(application);
  }
  void answered(const void* application) { lately_->answered(application); }
  // The desktop's applications (transfer full), those that did not answer lately last.
  void order_applications(std::vector<AtspiAccessible*>& applications) const {
    std::stable_partition(applications.begin(), applications.end(), [&](AtspiAccessible* app) {
      return !lately_->contains(application_of(app));
    });
  }
  bool is_asked(const void* application) const {
    std::lock_guard lock(mutex_);
    return !held_back_.contains(application);
  }

 private:
  std::shared_ptr<LatelyUnanswered> lately_;
  mutable std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> until_;
  bool spans_ = false;
  std::set<const void*> tried_;
  std::set<const void*> held_back_;
};

// A call given this long that went unanswered is its application's doing; one given less may
// just have been cut short by the deadline.
constexpr std::chrono::milliseconds kTellingCall{50};

class AtspiElement;

// A job on an element that makes one call takes the object; one that makes several also takes
// the CallBound it asks before each call after its first.
template <class F>
auto run_job(F& job, AtspiAccessible* object, CallBound& bound) {
  if constexpr (std::is_invocable_v<F&, AtspiAccessible*, CallBound&>) {
    return job(object, bound);
  } else {
    return job(object);
  }
}
template <class F>
using JobResult = decltype(run_job(std::declval<F&>(), nullptr, std::declval<CallBound&>()));

// The window system as one search sees it: its queries share one connection, and each
// top-level window's content origin is read once (every match in a window asks it for its
// rectangle). Nothing outlives the search, so a window moved since is read afresh.
class SearchWindows {
 public:
  explicit SearchWindows(const std::shared_ptr<WindowSystem>& windows)
      : windows_(windows ? windows->for_one_search() : nullptr) {
    if (!windows_) windows_ = windows;
  }

  // Null when there is no window system.
  WindowSystem* windows() const { return windows_.get(); }

  // The top-level window the search was limited to: its elements are placed by that window.
  void matched(const void* toplevel, WindowHandle window) {
    std::lock_guard lock(mutex_);
    matched_[toplevel] = window;
  }

  std::optional<Point> origin(const ReportedExtents::Toplevel& toplevel) {
    std::lock_guard lock(mutex_);
    if (auto window = matched_.find(toplevel.identity); window != matched_.end()) {
      auto origin = windows_->content_origin(window->second);
      if (!origin) return std::nullopt;
      return *origin;
    }
    const Rect& size = toplevel.frame.screen;
    auto key = std::tuple(toplevel.process_id, toplevel.title, size.right - size.left,
                          size.bottom - size.top, toplevel.frame.active);
    if (auto known = known_.find(key); known != known_.end()) return known->second;
    auto read = toplevel_content_origin(*windows_, toplevel);
    known_.emplace(std::move(key), read);
    return read;
  }

 private:
  std::shared_ptr<WindowSystem> windows_;
  std::mutex mutex_;
  std::map<const void*, WindowHandle> matched_;
  std::map<std::tuple<std::uint32_t, std::string, std::int32_t, std::int32_t, bool>,
           std::optional<Point>>
      known_;
};

// What every element of one connection shares: the worker its objects belong to, the window
// system that places top-level windows on the screen (may be null), and the connection's
// search view of it while the connection lasts (an element kept after its search asks the
// window system itself).
struct Context {
  std::shared_ptr<AtspiWorker> worker;
  std::shared_ptr<WindowSystem> windows;
  std::weak_ptr<SearchWindows> search;
  std::weak_ptr<SearchCalls> calls;
};

std::optional<Element> wrap(const Context& context, AtspiAccessible* object);

class AtspiElement final : public AccessibleObject {
 public:
  AtspiElement(Context context, AtspiAccessible* object)
      : worker_(std::move(context.worker)),
        windows_(std::move(context.windows)),
        search_(std::move(context.search)),
        calls_(std::move(context.calls)),
        object_(object) {}
  ~AtspiElement() override {
    // The reference belongs to the worker's thread: given back there, without waiting.
    (void)worker_->run([object = object_] { g_object_unref(object); },
                       std::chrono::milliseconds(0));
  }

  Outcome<std::int32_t> control_type() const override {
    return read([](AtspiAccessible* o) -> Outcome<std::int32_t> {
      GError* error = nullptr;
      const AtspiRole role = atspi_accessible_get_role(o, &error);
      if (error != nullptr) return std::unexpected(failure_of(error));
      return role_to_control_type(static_cast<int>(role));
    });
  }
  Outcome<bool> is_control_element() const override {
    return read([](AtspiAccessible* o) -> Outcome<bool> {
      GError* error = nullptr;
      const AtspiRole role = atspi_accessible_get_role(o, &error);
      if (error != nullptr) return std::unexpected(failure_of(error));
      return role != ATSPI_ROLE_FILLER && role != ATSPI_ROLE_REDUNDANT_OBJECT &&
             role != ATSPI_ROLE_INVALID;
    });
  }
  Outcome<std::string> name() const override {
    return read([](AtspiAccessible* o) -> Outcome<std::string> {
      GError* error = nullptr;
      gchar* text = atspi_accessible_get_name(o, &error);
      return string_of(text, error);
    });
  }
  Outcome<std::string> automation_id() const override {
    return read([](AtspiAccessible* o) -> Outcome<std::string> {
      GError* error = nullptr;
      gchar* text = atspi_accessible_get_accessible_id(o, &error);
      return string_of(text, error);
    });
  }
  // AT-SPI names no widget classes.
  Outcome<std::string> class_name() const override { return std::string(); }
  Outcome<Rect> bounding_rectangle() const override {
    auto reported =
        read([](AtspiAccessible* o, CallBound& calls) { return read_extents(o, calls); });
    if (!reported) return std::unexpected(reported.error());
    std::optional<Point> origin;
    if (const auto& toplevel = reported->same_in_window; toplevel && windows_) {
      if (auto search = search_.lock()) {
        origin = search->origin(*toplevel);
      } else {
        origin = toplevel_content_origin(*windows_, *toplevel);
      }
    }
    return to_screen(*reported, origin);
  }
  Outcome<bool> is_enabled() const override {
    return read([](AtspiAccessible* o) -> Outcome<bool> {
      return holds_any_state(o, {ATSPI_STATE_ENABLED, ATSPI_STATE_SENSITIVE});
    });
  }
  Outcome<bool> has_keyboard_focus() const override {
    return read([](AtspiAccessible* o) -> Outcome<bool> {
      atspi_accessible_clear_cache(o);
      return holds_any_state(o, {ATSPI_STATE_FOCUSED});
    });
  }
  Outcome<bool> is_shown() const override {
    return read([](AtspiAccessible* o, CallBound& calls) { return read_shown(o, calls); });
  }
  Outcome<void> confirm_present() const override {
    return read([](AtspiAccessible* o) { return atspi::confirm_present(o); });
  }
  Outcome<bool> offers_invoke() const override {
    return read([](AtspiAccessible* o) -> Outcome<bool> {
      if (auto gone = gone_check(o)) return std::unexpected(*gone);
      const bool offered = invoke_action_index(o).has_value();
      if (!offered) {
        if (auto why = unanswered(o)) return std::unexpected(*why);
      }
      return offered;
    });
  }
  Outcome<bool> offers_value() const override {
    return read([](AtspiAccessible* o) -> Outcome<bool> {
      if (auto gone = gone_check(o)) return std::unexpected(*gone);
      const bool offered = is_editable(o);
      if (!offered) {
        if (auto why = unanswered(o)) return std::unexpected(*why);
      }
      return offered;
    });
  }
  Outcome<void> invoke() override {
    return read([](AtspiAccessible* o) -> Outcome<void> {
      if (auto gone = gone_check(o)) return std::unexpected(*gone);
      auto index = invoke_action_index(o);
      if (!index) return std::unexpected(Failure{Failure::Kind::failed, "no click action"});
      Ref<AtspiAction> action(atspi_accessible_get_action_iface(o));
      GError* error = nullptr;
      if (!atspi_action_do_action(action.get(), *index, &error)) {
        if (error != nullptr) return std::unexpected(failure_of(error));
        return std::unexpected(Failure{Failure::Kind::failed, "the action was refused"});
      }
      return {};
    });
  }
  Outcome<void> set_focus() override {
    return read([](AtspiAccessible* o) -> Outcome<void> {
      if (auto gone = gone_check(o)) return std::unexpected(*gone);
      Ref<AtspiComponent> component(atspi_accessible_get_component_iface(o));
      if (!component) return std::unexpected(Failure{Failure::Kind::failed, "no component"});
      GError* error = nullptr;
      if (!atspi_component_grab_focus(component.get(), &error)) {
        if (error != nullptr) return std::unexpected(failure_of(error));
        return std::unexpected(Failure{Failure::Kind::failed, "the focus was refused"});
      }
      return {};
    });
  }
  Outcome<void> set_value(std::string_view value) override {
    return read([text = std::string(value)](AtspiAccessible* o) -> Outcome<void> {
      if (auto gone = gone_check(o)) return std::unexpected(*gone);
      Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(o));
      if (!editable) return std::unexpected(Failure{Failure::Kind::failed, "not editable"});
      GError* error = nullptr;
      if (!atspi_editable_text_set_text_contents(editable.get(), text.c_str(), &error)) {
        if (error != nullptr) return std::unexpected(failure_of(error));
        return std::unexpected(Failure{Failure::Kind::failed, "the text was refused"});
      }
      return {};
    });
  }

  Outcome<std::string> value() const override {
    return read([](AtspiAccessible* o) -> Outcome<std::string> {
      if (auto gone = gone_check(o)) return std::unexpected(*gone);
      Ref<AtspiText> text(atspi_accessible_get_text_iface(o));
      if (!text) return std::unexpected(Failure{Failure::Kind::failed, "no text"});
      GError* error = nullptr;
      gchar* contents = atspi_text_get_text(text.get(), 0, -1, &error);
      return string_of(contents, error);
    });
  }

  Outcome<void> select_whole_text() override {
    return read([](AtspiAccessible* o) -> Outcome<void> {
      if (auto gone = gone_check(o)) return std::unexpected(*gone);
      Ref<AtspiText> text(atspi_accessible_get_text_iface(o));
      if (!text) return std::unexpected(Failure{Failure::Kind::failed, "no text"});
      GError* error = nullptr;
      const gint length = atspi_text_get_character_count(text.get(), &error);
      if (error != nullptr) return std::unexpected(failure_of(error));
      if (length <= 0) return {};
      const gint selections = atspi_text_get_n_selections(text.get(), nullptr);
      if (selections > 0) {
        AtspiRange* range = atspi_text_get_selection(text.get(), 0, nullptr);
        const bool whole =
            range != nullptr && range->start_offset <= 0 && range->end_offset >= length;
        g_free(range);
        if (whole) return {};
      }
      const gboolean selected = selections > 0
                                    ? atspi_text_set_selection(text.get(), 0, 0, length, &error)
                                    : atspi_text_add_selection(text.get(), 0, length, &error);
      if (error != nullptr) return std::unexpected(failure_of(error));
      if (!selected) {
        return std::unexpected(Failure{Failure::Kind::failed, "the selection was refused"});
      }
      return {};
    });
  }

  Outcome<std::uint32_t> process_id() const override {
    return read([](AtspiAccessible* o) -> Outcome<std::uint32_t> {
      GError* error = nullptr;
      const guint pid = atspi_accessible_get_process_id(o, &error);
      if (error != nullptr) return std::unexpected(failure_of(error));
      return static_cast<std::uint32_t>(pid);
    });
  }

  // GTK 4 (4.8) gives its entries no text over the bus: they read empty whatever they hold.
  Outcome<bool> hides_its_text() const override {
    return read([](AtspiAccessible* o) -> Outcome<bool> {
      GError* error = nullptr;
      const AtspiRole role = atspi_accessible_get_role(o, &error);
      if (error != nullptr) return std::unexpected(failure_of(error));
      const bool entry = role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_PASSWORD_TEXT ||
                         role == ATSPI_ROLE_SPIN_BUTTON || role == ATSPI_ROLE_TEXT;
      return entry && is_gtk4(o);
    });
  }

  // Web engines keep the letters typed into a number field as its text and only mark it invalid;
  // what the page reads as its value is empty.
  Outcome<bool> rejects_its_text() const override {
    return read([](AtspiAccessible* o) -> Outcome<bool> {
      GError* error = nullptr;
      const AtspiRole role = atspi_accessible_get_role(o, &error);
      if (error != nullptr) return std::unexpected(failure_of(error));
      return role == ATSPI_ROLE_SPIN_BUTTON && has_state(o, ATSPI_STATE_INVALID_ENTRY);
    });
  }

  Outcome<bool> is_spreadsheet_cell() const override {
    return read([](AtspiAccessible* o) -> Outcome<bool> {
      GError* error = nullptr;
      if (atspi_accessible_get_role(o, &error) != ATSPI_ROLE_TABLE_CELL) {
        if (error != nullptr) return std::unexpected(failure_of(error));
        return false;
      }
      Ref<AtspiAccessible> table(atspi_accessible_get_parent(o, nullptr));
      if (!table || atspi_accessible_get_role(table.get(), nullptr) != ATSPI_ROLE_TABLE) {
        return false;
      }
      Ref<AtspiAccessible> document(atspi_accessible_get_parent(table.get(), nullptr));
      return document &&
             atspi_accessible_get_role(document.get(), nullptr) == ATSPI_ROLE_DOCUMENT_SPREADSHEET;
    });
  }

  Outcome<std::vector<Element>> children() const override {
    auto listed =
        read([search = calls_.lock()](AtspiAccessible* o,
                                      CallBound& calls) -> Outcome<std::vector<AtspiAccessible*>> {
          auto out = children_of(o, calls);
          if (out && search) {
            Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
            if (desktop.get() == o) search->order_applications(*out);
          }
          return out;
        });
    if (!listed) return std::unexpected(listed.error());
    std::vector<Element> out;
    out.reserve(listed->size());
    for (AtspiAccessible* child : *listed) {
      out.push_back(*wrap({worker_, windows_, search_, calls_}, child));
    }
    return out;
  }
  // libatspi keeps one proxy per object, so the same object is the same pointer.
  Outcome<bool> same_as(const AccessibleObject& other) const override {
    const auto* atspi = dynamic_cast<const AtspiElement*>(&other);
    return atspi != nullptr && atspi->object_ == object_;
  }
  const void* identity() const override { return object_; }

 private:
  template <class F>
  auto read(F job) const -> JobResult<F> {
    using Result = JobResult<F>;
    auto calls = calls_.lock();
    const auto until = calls ? calls->until() : std::nullopt;
    if (!until) {
      return on_worker(*worker_, [object = object_, job = std::move(job)]() mutable {
        CallBound unbounded;
        return run_job(job, object, unbounded);
      });
    }
    // Within a search: nothing is asked once its time is over, an application held back is not
    // asked, and each call is given the time left (kFirstTry at first across the
    // desktop). libatspi answers a call that timed out as an empty value, mostly without an
    // error: a job that took all its time is taken as not answered, whatever it returned.
    if (std::chrono::steady_clock::now() >= *until) return std::unexpected(not_answered());
    auto ran = worker_->run_until(
        [object = object_, calls, until = *until, longest = worker_->call_timeout(),
         job = std::move(job)](CallBound& bound) mutable -> Result {
          const void* application = application_of(object);
          if (!calls->is_asked(application)) return std::unexpected(not_answered());
          const auto start = std::chrono::steady_clock::now();
          const bool first_try = calls->on_first_try(application);
          const auto ends =
              first_try ? std::min(until, start + std::max<std::chrono::steady_clock::duration>(
                                                      kFirstTry, (until - start) / 4))
                        : until;
          bound.end_by(ends);
          // What its first call was given (CallBound::next).
          const auto allowed = std::clamp<std::chrono::steady_clock::duration>(
              (ends - start) / 2, std::chrono::milliseconds(1), longest);
          if (!bound.next()) return std::unexpected(not_answered());
          Result out = run_job(job, object, bound);
          if ((!out && out.error().kind == Failure::Kind::no_answer) || !bound.answered()) {
            if (first_try || allowed >= kTellingCall) {
              calls->not_answered(application);
              TAVIO_DEBUG("uia::atspi",
                          "application {} left a call unanswered ({} ms given{}): held back for "
                          "the rest of the pass",
                          bus_name_of(object),
                          std::chrono::duration_cast<std::chrono::milliseconds>(allowed).count(),
                          first_try ? ", its first try" : "");
            }
            return std::unexpected(not_answered());
          }
          calls->answered(application);
          return out;
        },
        *until);
    if (!ran) {
      // Not done in the time left: the job holds its application back itself if it has to.
      if (ran.error().kind == AtspiError::Kind::Timeout) return std::unexpected(not_answered());
      return std::unexpected(job_failure(ran.error()));
    }
    return std::move(*ran);
  }

  std::shared_ptr<AtspiWorker> worker_;
  std::shared_ptr<WindowSystem> windows_;
  std::weak_ptr<SearchWindows> search_;
  std::weak_ptr<SearchCalls> calls_;
  AtspiAccessible* object_;
};

std::optional<Element> wrap(const Context& context, AtspiAccessible* object) {
  if (object == nullptr) return std::nullopt;
  return Element(std::make_shared<AtspiElement>(context, object));
}

// A top-level accessible window of one application whose name is the wanted title, with what
// tells it from others of the same name.
struct TitledFrame {
  Ref<AtspiAccessible> object;
  ReportedFrame frame;
};

ReportedFrame frame_of(AtspiAccessible* window) {
  ReportedFrame out;
  out.active = has_state(window, ATSPI_STATE_ACTIVE);
  Ref<AtspiComponent> component(atspi_accessible_get_component_iface(window));
  if (!component) return out;
  AtspiRect* screen =
      atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, nullptr);
  AtspiRect* own = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_WINDOW, nullptr);
  if (screen != nullptr) {
    out.screen = rect_of_extent(screen->x, screen->y, screen->width, screen->height);
    // A toolkit that does not know where its windows are answers the same for both.
    out.window_relative = own != nullptr && own->x == screen->x && own->y == screen->y;
  }
  g_free(screen);
  g_free(own);
  return out;
}

Failure no_answer_from(std::uint32_t pid) {
  return {Failure::Kind::no_answer,
          fmt::format("process {} did not answer over the accessibility bus in time", pid)};
}

// The accessible window of process `pid` that is the X window: the one named `wanted`; of
// several, the one whose place agrees with the window's (frame_of_window); the process's only
// window when none is named so.
Outcome<AtspiAccessible*> window_of_process(std::uint32_t pid, const std::string& wanted,
                                            const std::optional<WindowPlace>& place) {
  Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return std::unexpected(Failure{Failure::Kind::failed, "no desktop"});
  const gint apps = atspi_accessible_get_child_count(desktop.get(), nullptr);
  for (gint a = 0; a < apps; ++a) {
    Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), a, nullptr));
    if (!app || atspi_accessible_get_process_id(app.get(), nullptr) != pid) continue;
    // Whether the call that set `error` (or answered nothing, as libatspi answers a call not
    // answered in time, mostly without saying why) went unanswered; the error is taken.
    const auto unanswered = [](GError*& error, bool answered_nothing) {
      const bool out =
          error != nullptr ? failure_of(error).kind == Failure::Kind::no_answer : answered_nothing;
      error = nullptr;
      return out;
    };
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(app.get(), &error);
    if (unanswered(error, count < 0)) return std::unexpected(no_answer_from(pid));
    Ref<AtspiAccessible> only;
    std::vector<TitledFrame> titled;
    for (gint i = 0; i < count; ++i) {
      Ref<AtspiAccessible> window(atspi_accessible_get_child_at_index(app.get(), i, &error));
      if (unanswered(error, false)) return std::unexpected(no_answer_from(pid));
      if (!window) continue;
      gchar* name = atspi_accessible_get_name(window.get(), &error);
      if (unanswered(error, false)) {
        g_free(name);
        return std::unexpected(no_answer_from(pid));
      }
      const bool match = name != nullptr && wanted == name;
      g_free(name);
      if (match) {
        titled.push_back({std::move(window), {}});
      } else if (count == 1) {
        only = std::move(window);
      }
    }
    if (titled.size() == 1) return titled.front().object.release();
    if (titled.size() > 1) {
      std::vector<ReportedFrame> frames;
      for (const auto& candidate : titled) frames.push_back(frame_of(candidate.object.get()));
      if (place) {
        if (auto chosen = frame_of_window(frames, *place)) {
          return titled[*chosen].object.release();
        }
      }
      return std::unexpected(Failure{
          Failure::Kind::failed,
          fmt::format("process {} has {} accessible windows titled \"{}\" and which of them is "
                      "this window cannot be told (their places and states are alike)",
                      pid, titled.size(), wanted)});
    }
    if (only) return only.release();
    return std::unexpected(
        Failure{Failure::Kind::failed,
                fmt::format("process {} has no accessible window titled \"{}\"", pid, wanted)});
  }
  return std::unexpected(Failure{Failure::Kind::failed,
                                 fmt::format("process {} is not on the accessibility bus", pid)});
}

class AtspiClient final : public AccessibilityClient {
 public:
  AtspiClient(std::shared_ptr<AtspiWorker> worker, std::shared_ptr<WindowSystem> windows,
              std::shared_ptr<LatelyUnanswered> lately)
      : worker_(std::move(worker)),
        windows_(std::move(windows)),
        search_(std::make_shared<SearchWindows>(windows_)),
        calls_(std::make_shared<SearchCalls>(std::move(lately))) {}

  Outcome<Element> root() override {
    calls_->spans_applications();
    auto desktop = on_worker(*worker_, []() -> Outcome<AtspiAccessible*> {
      AtspiAccessible* d = atspi_get_desktop(0);
      if (d == nullptr) return std::unexpected(Failure{Failure::Kind::failed, "no desktop"});
      return d;
    });
    if (!desktop) return std::unexpected(desktop.error());
    return *wrap(context(), *desktop);
  }

  Outcome<Element> element_from_window(std::uint64_t window_handle) override {
    WindowSystem* windows = search_->windows();
    if (windows == nullptr) {
      return std::unexpected(Failure{Failure::Kind::failed, "no window system"});
    }
    auto pid = windows->process_id(window_handle);
    if (!pid) return std::unexpected(Failure{Failure::Kind::failed, pid.error()});
    auto title = windows->title(window_handle);
    const std::string wanted = title ? *title : std::string();
    // What the window system says of the window, for telling same-titled windows apart.
    std::optional<WindowPlace> place;
    auto frame = windows->frame_bounds(window_handle);
    auto content = windows->content_bounds(window_handle);
    if (frame && content) {
      auto active = windows->active_window();
      place = WindowPlace{*frame, *content, active && *active == window_handle};
    }
    auto found = on_worker(
        *worker_, [pid = *pid, wanted, place] { return window_of_process(pid, wanted, place); });
    if (!found) return std::unexpected(found.error());
    search_->matched(*found, window_handle);
    return *wrap(context(), *found);
  }

  void bound_calls_until(std::chrono::steady_clock::time_point until) override {
    calls_->bound_until(until);
  }

  Outcome<bool> has_application(std::uint32_t process_id) override {
    return on_worker(*worker_, [process_id]() -> Outcome<bool> {
      Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
      if (!desktop) return std::unexpected(Failure{Failure::Kind::failed, "no desktop"});
      GError* error = nullptr;
      const gint apps = atspi_accessible_get_child_count(desktop.get(), &error);
      if (error != nullptr) return std::unexpected(failure_of(error));
      for (gint a = 0; a < apps; ++a) {
        Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), a, nullptr));
        if (app && atspi_accessible_get_process_id(app.get(), nullptr) == process_id) return true;
      }
      return false;
    });
  }

 private:
  Context context() const { return {worker_, windows_, search_, calls_}; }

  std::shared_ptr<AtspiWorker> worker_;
  std::shared_ptr<WindowSystem> windows_;
  std::shared_ptr<SearchWindows> search_;
  std::shared_ptr<SearchCalls> calls_;
};

}  // namespace

std::int32_t role_to_control_type(int atspi_role) {
  for (const auto& entry : kRoleTypes) {
    if (static_cast<int>(entry.role) == atspi_role) return entry.control_type;
  }
  return 50025;  // Custom
}

AtspiAccessibility::AtspiAccessibility(std::shared_ptr<platform::atspi::AtspiWorker> worker,
                                       std::shared_ptr<WindowSystem> windows)
    : worker_(std::move(worker)),
      windows_(std::move(windows)),
      lately_unanswered_(std::make_shared<LatelyUnanswered>()) {}

Outcome<std::unique_ptr<AccessibilityClient>> AtspiAccessibility::connect() {
  if (!worker_) return std::unexpected(Failure{Failure::Kind::failed, "no accessibility worker"});
  return std::make_unique<AtspiClient>(worker_, windows_, lately_unanswered_);
}

}  // namespace tavio::platform::uia::atspi
