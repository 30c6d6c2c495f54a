/*
 * Simulates a windowing system in memory: windows are records of geometry and flags, and a
 * single-threaded loop carries tasks, window events and page messages to the host. Window methods
 * edit their record under its own mutex, release it, and then queue the resulting events with
 * post(), so the host hears of a change on a later turn of run(). Messages from pages and the
 * simulated user's actions enter through the same queue. The loop sleeps on a condition variable,
 * or in poll() once an input descriptor is watched, and quit() ends it with its remaining tasks
 * dropped unrun.
 */
#include "shell/headless/headless_backend.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>

#include "shell/origin.h"

namespace tavio::shell {
namespace {

constexpr double kTitleBar = 30;  // logical pixels
constexpr double kCascadeStep = 30;

// Right and bottom edges are exclusive, so with two 1920-wide monitors side by side x = 1920
// belongs to the second alone. The sums are 64-bit so that position plus size cannot overflow.
bool contains(const Monitor& m, std::int64_t x, std::int64_t y) {
  return x >= m.position.x && y >= m.position.y && x < m.position.x + std::int64_t(m.size.width) &&
         y < m.position.y + std::int64_t(m.size.height);
}

// Length shared by two intervals, such as 100 for 100..900 and 800..1600. Disjoint intervals give
// 0 rather than a negative length; monitor_of() multiplies two of these, and two negatives would
// pass for a real area.
std::int64_t overlap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
  return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

// The maximum is applied last and wins over a larger minimum: width 500 with minimum 800 and
// maximum 600 becomes 800, then 600. The limits are logical and are scaled before the comparison.
PhysicalSize clamp_size(PhysicalSize size, const WindowConfig& config, double scale) {
  if (config.min_size) {
    auto min = to_physical(*config.min_size, scale);
    size.width = std::max(size.width, min.width);
    size.height = std::max(size.height, min.height);
  }
  if (config.max_size) {
    auto max = to_physical(*config.max_size, scale);
    size.width = std::min(size.width, max.width);
    size.height = std::min(size.height, max.height);
  }
  return size;
}

}  // namespace

// Shared by the backend's map and the window handle. A destroyed window keeps its record, with
// `destroyed` set, until a new window takes the label. `mutex` covers `state` and `restore`;
// `page` is set before the record enters the map.
struct HeadlessBackend::Record {
  mutable std::mutex mutex;
  HeadlessWindowState state;
  std::shared_ptr<HeadlessPage> page;
  std::optional<std::pair<PhysicalPosition, PhysicalSize>> restore;  // geometry before maximise

  HeadlessWindowState snapshot() const {
    std::lock_guard lock(mutex);
    return state;
  }
};

// All methods run on the main thread; the record's lock only guards against test-side reads.
class HeadlessBackend::Window final : public NativeWindow {
 public:
  Window(HeadlessBackend* backend, std::shared_ptr<Record> record)
      : backend_(backend), record_(std::move(record)) {}

  Result<double> scale_factor() override {
    return read([](const HeadlessWindowState& s) { return s.scale_factor; });
  }
  Result<std::optional<Monitor>> current_monitor() override {
    auto live = alive();
    if (!live) return std::unexpected(live.error());
    return backend_->monitor_of(record_->snapshot());
  }
  Result<PhysicalPosition> inner_position() override {
    // The title bar is the only frame modelled: with the outer top at 100 and a 30-pixel bar, the
    // content starts at 130 and x is unchanged.
    return read([](const HeadlessWindowState& s) {
      return PhysicalPosition{s.outer_position.x,
                              s.outer_position.y + static_cast<std::int32_t>(s.title_bar)};
    });
  }
  Result<PhysicalPosition> outer_position() override {
    return read([](const HeadlessWindowState& s) { return s.outer_position; });
  }
  Result<PhysicalSize> inner_size() override {
    return read([](const HeadlessWindowState& s) { return s.inner_size; });
  }
  Result<PhysicalSize> outer_size() override {
    return read([](const HeadlessWindowState& s) {
      return PhysicalSize{s.inner_size.width, s.inner_size.height + s.title_bar};
    });
  }
  Result<bool> is_minimized() override {
    return read([](const auto& s) { return s.minimized; });
  }
  Result<bool> is_maximized() override {
    return read([](const auto& s) { return s.maximized; });
  }
  Result<bool> is_visible() override {
    return read([](const auto& s) { return s.visible; });
  }
  Result<bool> is_focused() override {
    return read([](const auto& s) { return s.focused; });
  }
  Result<bool> is_decorated() override {
    return read([](const auto& s) { return s.config.decorations; });
  }
  Result<bool> is_resizable() override {
    return read([](const auto& s) { return s.config.resizable; });
  }
  Result<bool> is_always_on_top() override {
    return read([](const auto& s) { return s.config.always_on_top; });
  }
  Result<std::string> title() override {
    return read([](const auto& s) { return s.config.title; });
  }
  Result<std::string> url() override {
    auto live = alive();
    if (!live) return std::unexpected(live.error());
    return record_->page->url();
  }
  Result<> navigate(const std::string& url) override {
    auto live = alive();
    if (!live) return live;
    record_->page->set_url(url);
    backend_->report_load(label(), url);
    return {};
  }

  Result<> show() override {
    return change([](HeadlessWindowState& s) { s.visible = true; });
  }
  Result<> hide() override {
    bool had_focus = false;
    // The old focus is noted inside the locked change, and the event goes out only after it,
    // because label() takes the same lock. A window that was not focused reports nothing.
    auto done = change([&](HeadlessWindowState& s) {
      s.visible = false;
      had_focus = s.focused;
      s.focused = false;
    });
    if (done && had_focus) backend_->report(label(), window_events::Focused{false});
    return done;
  }
  Result<> set_focus() override {
    auto live = alive();
    if (!live) return live;
    backend_->focus_only(label());
    return {};
  }
  Result<> minimize() override {
    bool had_focus = false;
    auto done = change([&](HeadlessWindowState& s) {
      s.minimized = true;
      had_focus = s.focused;
      s.focused = false;
    });
    if (done && had_focus) backend_->report(label(), window_events::Focused{false});
    return done;
  }
  Result<> unminimize() override {
    return change([](HeadlessWindowState& s) { s.minimized = false; });
  }
  Result<> maximize() override {
    auto live = alive();
    if (!live) return live;
    auto snapshot = record_->snapshot();
    // A second maximise must stop here, or the maximised geometry would overwrite the one saved
    // for unmaximize().
    if (snapshot.maximized) return {};
    auto monitor = backend_->monitor_of(snapshot);
    if (!monitor) monitor = backend_->primary_monitor().value_or(std::nullopt);
    if (!monitor) return shell_error(ErrorKind::backend, "no monitor to maximise on");
    {
      std::lock_guard lock(record_->mutex);
      auto& s = record_->state;
      record_->restore = std::make_pair(s.outer_position, s.inner_size);
      s.maximized = true;
      s.minimized = false;
    }
    // The work area has to hold the title bar too: 1040 high with a bar of 30 leaves 1010 for the
    // content. std::min keeps the unsigned subtraction from wrapping when the bar is taller than
    // the area.
    move_and_size(monitor->work_area.position,
                  PhysicalSize{monitor->work_area.size.width,
                               monitor->work_area.size.height -
                                   std::min(monitor->work_area.size.height, snapshot.title_bar)});
    return {};
  }
  Result<> unmaximize() override {
    auto live = alive();
    if (!live) return live;
    std::optional<std::pair<PhysicalPosition, PhysicalSize>> restore;
    {
      std::lock_guard lock(record_->mutex);
      // set_size(), set_position() and the user's own moves and resizes also clear the flag, so
      // after any of them the saved geometry is not brought back.
      if (!record_->state.maximized) return {};
      record_->state.maximized = false;
      restore = record_->restore;
    }
    if (restore) move_and_size(restore->first, restore->second);
    return {};
  }
  Result<> center() override {
    auto live = alive();
    if (!live) return live;
    auto s = record_->snapshot();
    auto monitor = backend_->monitor_of(s);
    if (!monitor) monitor = backend_->primary_monitor().value_or(std::nullopt);
    if (!monitor) return shell_error(ErrorKind::backend, "no monitor to centre on");
    const auto& wa = monitor->work_area;
    std::int64_t outer_h = s.inner_size.height + s.title_bar;
    // Centres the outer frame; an 800x600 window with a 30-pixel bar in a 1920x1040 area lands at
    // (560, 205). Signed 64-bit arithmetic lets a window larger than the area get a negative
    // offset, such as -40 for 2000 in 1920.
    PhysicalPosition p{
        static_cast<std::int32_t>(wa.position.x +
                                  (std::int64_t(wa.size.width) - s.inner_size.width) / 2),
        static_cast<std::int32_t>(wa.position.y + (std::int64_t(wa.size.height) - outer_h) / 2)};
    move_and_size(p, s.inner_size);
    return {};
  }
  Result<> set_size(LogicalSize size) override {
    auto live = alive();
    if (!live) return live;
    auto s = record_->snapshot();
    {
      std::lock_guard lock(record_->mutex);
      record_->state.maximized = false;
    }
    move_and_size(s.outer_position,
                  clamp_size(to_physical(size, s.scale_factor), s.config, s.scale_factor));
    return {};
  }
  Result<> set_position(LogicalPosition position) override {
    auto live = alive();
    if (!live) return live;
    auto s = record_->snapshot();
    {
      std::lock_guard lock(record_->mutex);
      record_->state.maximized = false;
    }
    move_and_size(to_physical(position, s.scale_factor), s.inner_size);
    return {};
  }
  Result<> set_min_size(std::optional<LogicalSize> size) override { return set_limit(size, true); }
  Result<> set_max_size(std::optional<LogicalSize> size) override { return set_limit(size, false); }
  Result<> set_always_on_top(bool on) override {
    return change([&](HeadlessWindowState& s) { s.config.always_on_top = on; });
  }
  Result<> set_resizable(bool on) override {
    return change([&](HeadlessWindowState& s) { s.config.resizable = on; });
  }
  Result<> set_decorations(bool on) override {
    return change([&](HeadlessWindowState& s) {
      s.config.decorations = on;
      s.title_bar = on ? static_cast<std::uint32_t>(std::lround(kTitleBar * s.scale_factor)) : 0;
    });
  }
  Result<> set_skip_taskbar(bool on) override {
    return change([&](HeadlessWindowState& s) { s.config.skip_taskbar = on; });
  }
  Result<> set_title(const std::string& title) override {
    return change([&](HeadlessWindowState& s) { s.config.title = title; });
  }
  Result<> set_ignore_cursor_events(bool ignore) override {
    return change([&](HeadlessWindowState& s) { s.ignore_cursor_events = ignore; });
  }
  Result<> set_input_region(std::optional<LogicalRect> region) override {
    return change([&](HeadlessWindowState& s) { s.input_region = region; });
  }
  Result<> start_dragging() override {
    return change([](HeadlessWindowState& s) { ++s.drags_started; });
  }
  Result<> start_resize_dragging() override {
    return change([](HeadlessWindowState& s) { ++s.resize_drags_started; });
  }
  Result<> destroy() override {
    bool was_destroyed;
    {
      std::lock_guard lock(record_->mutex);
      // Remembering the earlier value makes a repeated destroy() succeed without a second
      // Destroyed event.
      was_destroyed = record_->state.destroyed;
      record_->state.destroyed = true;
      record_->state.visible = false;
      record_->state.focused = false;
    }
    if (!was_destroyed) backend_->report(label(), window_events::Destroyed{});
    return {};
  }
  void popup_menu(const PopupMenu& menu,
                  std::function<void(Result<PopupMenuChoice>)> on_done) override {
    if (auto live = alive(); !live) {
      on_done(std::unexpected(live.error()));
      return;
    }
    PopupMenuChoice choice;
    MenuResponder responder;
    {
      std::lock_guard lock(backend_->mutex_);
      backend_->menus_shown_.push_back(menu);
      // Copied under the lock and called after it, so a responder can itself use backend methods
      // that lock `mutex_`.
      responder = backend_->menu_responder_;
    }
    if (responder) choice = responder(menu);
    // Only an enabled item can be chosen; anything else is a dismissal.
    if (choice) {
      auto it = std::find_if(menu.items.begin(), menu.items.end(), [&](const PopupMenuItem& i) {
        return !i.separator && i.enabled && i.id == *choice;
      });
      if (it == menu.items.end()) choice.reset();
    }
    // The menu is modal until the user picks; the answer comes on a later turn of the loop.
    backend_->post([on_done = std::move(on_done), choice]() { on_done(choice); });
  }
  Result<> post_to_page(std::string message) override {
    auto live = alive();
    if (!live) return live;
    record_->page->deliver(message);
    return {};
  }
  Result<> post_reply_to_page(IpcReply reply) override {
    auto live = alive();
    if (!live) return live;
    record_->page->deliver_reply(std::move(reply));
    return {};
  }
  void observe_event(std::string_view event, const nlohmann::json& payload) override {
    record_->page->observe_event(event, payload);
  }

 private:
  // Works on a destroyed window as well, which destroy() needs to name the window in its event.
  std::string label() const { return record_->snapshot().config.label; }

  Result<> alive() const {
    if (record_->snapshot().destroyed)
      return shell_error(ErrorKind::window_not_found, "the window is destroyed");
    return {};
  }

  template <typename F>
  auto read(F f) -> Result<decltype(f(std::declval<const HeadlessWindowState&>()))> {
    // Check and access share one lock. `f` runs with it held, so it must not call label(), alive()
    // or snapshot(), which would lock the same mutex again; the same holds for change().
    std::lock_guard lock(record_->mutex);
    if (record_->state.destroyed)
      return shell_error(ErrorKind::window_not_found, "the window is destroyed");
    return f(record_->state);
  }

  template <typename F>
  Result<> change(F f) {
    std::lock_guard lock(record_->mutex);
    if (record_->state.destroyed)
      return shell_error(ErrorKind::window_not_found, "the window is destroyed");
    f(record_->state);
    return {};
  }

  // Stores the new geometry and reports only the parts that differ, size before position.
  // Maximising an 800x600 window at (100, 100) on the default monitor queues Resized 1920x1010,
  // then Moved (0, 0). It locks the record itself, so callers must have released it.
  void move_and_size(PhysicalPosition position, PhysicalSize size) {
    bool moved, resized;
    {
      std::lock_guard lock(record_->mutex);
      auto& s = record_->state;
      moved = s.outer_position != position;
      resized = s.inner_size != size;
      s.outer_position = position;
      s.inner_size = size;
    }
    if (resized) backend_->report(label(), window_events::Resized{size});
    if (moved) backend_->report(label(), window_events::Moved{position});
  }

  Result<> set_limit(std::optional<LogicalSize> limit, bool minimum) {
    auto live = alive();
    if (!live) return live;
    HeadlessWindowState s;
    {
      std::lock_guard lock(record_->mutex);
      (minimum ? record_->state.config.min_size : record_->state.config.max_size) = limit;
      // Copied after the new limit is stored, so the clamp below sees it. At scale 1, an 800x600
      // window given a minimum of 1000x500 grows to 1000x600 at the same position.
      s = record_->state;
    }
    auto clamped = clamp_size(s.inner_size, s.config, s.scale_factor);
    if (clamped != s.inner_size) move_and_size(s.outer_position, clamped);
    return {};
  }

  HeadlessBackend* backend_;
  std::shared_ptr<Record> record_;
};

Monitor HeadlessBackend::default_monitor() {
  Monitor m;
  m.name = "headless-1";
  m.size = {1920, 1080};
  m.position = {0, 0};
  m.work_area = {{0, 0}, {1920, 1040}};
  m.scale_factor = 1.0;
  return m;
}

HeadlessBackend::HeadlessBackend() : HeadlessBackend(Options{}) {}

HeadlessBackend::HeadlessBackend(Options options)
    : options_(std::move(options)), main_thread_(std::this_thread::get_id()) {
  // create_window() and primary_monitor() take front() of this list without a check, so it must
  // not be empty.
  if (options_.monitors.empty()) options_.monitors.push_back(default_monitor());
  // Non-blocking, so draining or writing it cannot stall the loop or a poster. If creation fails,
  // watch_input() refuses, and tasks still run through the condition variable.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

HeadlessBackend::~HeadlessBackend() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

// Returns null for an unknown label, yet still finds destroyed windows. The shared pointer keeps
// the record valid after `mutex_` is released, even if the label is reused.
std::shared_ptr<HeadlessBackend::Record> HeadlessBackend::record(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = records_.find(label);
  return it == records_.end() ? nullptr : it->second;
}

std::shared_ptr<HeadlessPage> HeadlessBackend::page(std::string_view label) const {
  auto r = record(label);
  return r ? r->page : nullptr;
}

std::optional<HeadlessWindowState> HeadlessBackend::window_state(std::string_view label) const {
  auto r = record(label);
  if (!r) return std::nullopt;
  return r->snapshot();
}

void HeadlessBackend::set_page_factory(std::string label, PageFactory factory) {
  std::lock_guard lock(mutex_);
  page_factories_.insert_or_assign(std::move(label), std::move(factory));
}

void HeadlessBackend::set_cursor_position(PhysicalPosition position) {
  std::lock_guard lock(mutex_);
  options_.cursor = position;
}

void HeadlessBackend::set_menu_responder(MenuResponder responder) {
  std::lock_guard lock(mutex_);
  menu_responder_ = std::move(responder);
}

std::vector<PopupMenu> HeadlessBackend::menus_shown() const {
  std::lock_guard lock(mutex_);
  return menus_shown_;
}

// The user's actions reach the core on the task that performs them, so one round trip
// through the loop after the call sees their effect.
bool HeadlessBackend::user_close(std::string label) {
  return post([this, label = std::move(label)] {
    if (host_) host_->on_window_event(label, window_events::CloseRequested{});
  });
}

bool HeadlessBackend::user_move(std::string label, PhysicalPosition outer_position) {
  return post([this, label = std::move(label), outer_position] {
    auto r = record(label);
    if (!r) return;
    {
      std::lock_guard lock(r->mutex);
      if (r->state.destroyed) return;
      r->state.outer_position = outer_position;
      r->state.maximized = false;
    }
    // Already on the loop, so the host is called directly, with the record unlocked because it may
    // call back into the window. Unlike move_and_size(), this reports even an unchanged position.
    if (host_) host_->on_window_event(label, window_events::Moved{outer_position});
  });
}

bool HeadlessBackend::user_resize(std::string label, PhysicalSize inner_size) {
  return post([this, label = std::move(label), inner_size] {
    auto r = record(label);
    if (!r) return;
    PhysicalSize size;
    {
      std::lock_guard lock(r->mutex);
      if (r->state.destroyed) return;
      size = clamp_size(inner_size, r->state.config, r->state.scale_factor);
      r->state.inner_size = size;
      r->state.maximized = false;
    }
    if (host_) host_->on_window_event(label, window_events::Resized{size});
  });
}

void HeadlessBackend::report(std::string label, WindowEvent event) {
  post([this, label = std::move(label), event = std::move(event)] {
    if (host_) host_->on_window_event(label, event);
  });
}

// Picks the monitor under the outer frame's centre, else the one it overlaps most, else none.
// Locks `mutex_`, so the caller must not hold it.
std::optional<Monitor> HeadlessBackend::monitor_of(const HeadlessWindowState& s) const {
  std::lock_guard lock(mutex_);
  std::int64_t x0 = s.outer_position.x, y0 = s.outer_position.y;
  std::int64_t x1 = x0 + s.inner_size.width, y1 = y0 + s.inner_size.height + s.title_bar;
  for (const auto& m : options_.monitors) {
    if (contains(m, (x0 + x1) / 2, (y0 + y1) / 2)) return m;
  }
  // Reached when the centre is off every monitor: a window from x = 1600 to 2400 on a lone
  // 1920-wide monitor has its centre at 2000 but still overlaps 320 pixels. The strict comparison
  // leaves touching edges out and gives ties to the earlier monitor.
  const Monitor* best = nullptr;
  std::int64_t best_area = 0;
  for (const auto& m : options_.monitors) {
    std::int64_t area = overlap(x0, x1, m.position.x, m.position.x + m.size.width) *
                        overlap(y0, y1, m.position.y, m.position.y + m.size.height);
    if (area > best_area) {
      best_area = area;
      best = &m;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

// Gives focus to one window and takes it from the others, reporting each change. The records are
// copied out first, so that `mutex_` is free when report() posts and is not held together with a
// record's lock. A label that matches none leaves every live window unfocused.
void HeadlessBackend::focus_only(const std::string& label) {
  std::vector<std::pair<std::string, std::shared_ptr<Record>>> all;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [l, r] : records_) all.emplace_back(l, r);
  }
  for (const auto& [l, r] : all) {
    bool changed;
    bool now;
    {
      std::lock_guard lock(r->mutex);
      if (r->state.destroyed) continue;
      now = l == label;
      changed = r->state.focused != now;
      r->state.focused = now;
      if (now) r->state.minimized = false;
    }
    if (changed) report(l, window_events::Focused{now});
  }
}

Result<std::unique_ptr<NativeWindow>> HeadlessBackend::create_window(const WindowConfig& config) {
  if (auto existing = record(config.label); existing && !existing->snapshot().destroyed) {
    return shell_error(ErrorKind::window_exists,
                       "a window labelled " + config.label + " exists already");
  }
  auto primary = options_.monitors.front();
  auto r = std::make_shared<Record>();
  auto& s = r->state;
  s.config = config;
  s.scale_factor = primary.scale_factor;
  s.title_bar =
      config.decorations ? static_cast<std::uint32_t>(std::lround(kTitleBar * s.scale_factor)) : 0;
  s.inner_size = clamp_size(to_physical(config.size, s.scale_factor), config, s.scale_factor);
  const auto& wa = primary.work_area;
  if (config.position) {
    s.outer_position = to_physical(*config.position, s.scale_factor);
  } else if (config.center) {
    std::int64_t outer_h = s.inner_size.height + s.title_bar;
    s.outer_position = {
        static_cast<std::int32_t>(wa.position.x +
                                  (std::int64_t(wa.size.width) - s.inner_size.width) / 2),
        static_cast<std::int32_t>(wa.position.y + (std::int64_t(wa.size.height) - outer_h) / 2)};
  } else {
    // Each window placed by default moves 30 logical pixels further down and right; at scale 1 the
    // offsets run 0, 30, up to 270, and the eleventh window starts again at 0.
    auto step =
        static_cast<std::int32_t>(std::lround(kCascadeStep * s.scale_factor)) * (placed_++ % 10);
    s.outer_position = {wa.position.x + step, wa.position.y + step};
  }
  s.visible = config.visible;

  PageFactory factory;
  {
    std::lock_guard lock(mutex_);
    auto it = page_factories_.find(config.label);
    if (it != page_factories_.end()) factory = it->second;
  }
  r->page =
      factory ? factory(config) : std::make_shared<HeadlessPage>(config.label, app_url(config.url));
  // Both callbacks only queue their message, so whichever thread sends it, the host is called on
  // the loop. Their result is that of post(), false once the loop has ended.
  r->page->attach(
      [this](std::string label, std::string origin, std::string message) {
        return post([this, label = std::move(label), origin = std::move(origin),
                     message = std::move(message)]() mutable {
          if (host_) host_->on_page_message({label, label, std::move(origin), std::move(message)});
        });
      },
      [this](std::string label, std::string origin, IpcRequest call) {
        call.window_label = label;
        call.webview_label = std::move(label);
        call.origin_url = std::move(origin);
        return post([this, call = std::move(call)]() mutable {
          if (host_) host_->on_ipc(std::move(call));
        });
      });
  {
    // From here label lookups find the window. Handles to a destroyed predecessor keep their own
    // record.
    std::lock_guard lock(mutex_);
    records_.insert_or_assign(config.label, r);
  }
  auto window = std::make_unique<Window>(this, r);
  if (config.maximized) (void)window->maximize();
  // Needs the record in `records_`, since focus_only() walks that map.
  if (config.visible && config.focus) focus_only(config.label);
  report_load(config.label, r->page->url());
  return std::unique_ptr<NativeWindow>(std::move(window));
}

void HeadlessBackend::report_load(const std::string& label, const std::string& url) {
  post([this, label, url] {
    if (!host_) return;
    host_->on_page_load(label, PageLoad{PageLoad::Phase::started, url});
    host_->on_page_load(label, PageLoad{PageLoad::Phase::finished, url});
  });
}

int HeadlessBackend::run(BackendHost& host, std::function<void()> on_ready) {
  {
    std::lock_guard lock(mutex_);
    main_thread_ = std::this_thread::get_id();
    running_ = true;
    host_ = &host;
  }
  // Runs before any queued task, and without the lock, so it can create windows or post.
  if (on_ready) on_ready();
  // A steady stream of tasks still lets input in now and then.
  constexpr unsigned kTasksBetweenInputChecks = 32;
  while (true) {
    std::function<void()> task;
    bool input_ready = false;
    {
      std::unique_lock lock(mutex_);
      // Without input the condition variable is enough. With it the loop polls: it blocks when the
      // queue is empty, and otherwise glances at the descriptor with a zero timeout on every 32nd
      // turn.
      if (input_fd_ < 0) {
        wake_.wait(lock,
                   [&] { return quit_code_.has_value() || !queue_.empty() || input_fd_ >= 0; });
      } else if (!quit_code_ &&
                 (queue_.empty() || ++tasks_since_input_ >= kTasksBetweenInputChecks)) {
        tasks_since_input_ = 0;
        input_ready = wait_for_input(lock, queue_.empty() ? -1 : 0);
      }
      // Checked before taking a task, so a quit leaves everything still queued unrun.
      if (quit_code_) break;
      if (!input_ready) {
        if (queue_.empty()) continue;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    if (input_ready) {
      read_input();
    } else {
      task();
    }
  }
  std::deque<std::function<void()>> dropped;
  int code;
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock as the swap of the queue: a post either lands in `dropped` or is
    // refused, and none is left behind.
    ended_ = true;
    running_ = false;
    host_ = nullptr;
    dropped.swap(queue_);
    code = *quit_code_;
  }
  dropped.clear();  // outside the lock: destroying a task may post (and be refused)
  return code;
}

// Expects `lock` held and returns with it held, but releases it during the poll, so the caller
// must look again at the quit code and the queue. A timeout of -1 blocks, 0 only looks.
bool HeadlessBackend::wait_for_input(std::unique_lock<std::mutex>& lock, int timeout_ms) {
  const int fd = input_fd_;
  // Set before unlocking, so a post that comes in from then on knows that the eventfd is needed to
  // wake the loop.
  polling_ = timeout_ms != 0;
  lock.unlock();
  pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {fd, POLLIN, 0}};
  int ready = ::poll(fds, 2, timeout_ms);
  // Reading resets the counter; left unread, it would make each later poll return at once.
  if (ready > 0 && (fds[0].revents & POLLIN)) {
    std::uint64_t count;
    (void)!::read(wake_fd_, &count, sizeof count);
  }
  lock.lock();
  polling_ = false;
  wake_written_ = false;
  // The watch may have changed during the poll, and then the result belongs to the old descriptor.
  // Hang-up and error count as readiness so that the callback gets to see them.
  return ready > 0 && input_fd_ == fd && (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL));
}

void HeadlessBackend::read_input() {
  // Held during the callback, so stop_watching_input() on another thread returns only after a
  // running callback has finished.
  std::lock_guard guard(input_mutex_);
  std::shared_ptr<std::function<void()>> on_input;
  {
    std::lock_guard lock(mutex_);
    // The shared copy lets `mutex_` go before the call, which leaves the callback able to post. It
    // is null if the watch was stopped after the poll.
    on_input = on_input_;
  }
  if (on_input) (*on_input)();
}

bool HeadlessBackend::watch_input(int fd, std::function<void()> on_readable) {
  std::lock_guard guard(input_mutex_);
  std::lock_guard lock(mutex_);
  if (wake_fd_ < 0 || fd < 0) return false;
  input_fd_ = fd;
  on_input_ = std::make_shared<std::function<void()>>(std::move(on_readable));
  // Gets a loop asleep on the condition variable to switch to polling, or one in poll() to take up
  // the new descriptor.
  wake_locked();
  return true;
}

void HeadlessBackend::stop_watching_input() {
  std::lock_guard guard(input_mutex_);
  std::lock_guard lock(mutex_);
  input_fd_ = -1;
  on_input_.reset();
  wake_locked();
}

// True for at most one caller per blocking poll: ten posts during one sleep cost a single write.
// Both flags are read and set under `mutex_`.
bool HeadlessBackend::claim_wake_write_locked() {
  if (!polling_ || wake_written_) return false;
  wake_written_ = true;
  return true;
}

void HeadlessBackend::write_wake() {
  std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void HeadlessBackend::wake_locked() {
  wake_.notify_all();
  if (claim_wake_write_locked()) write_wake();
}

void HeadlessBackend::quit(int exit_code) {
  std::lock_guard lock(mutex_);
  // The first exit code stands; later calls change nothing.
  if (!quit_code_) quit_code_ = exit_code;
  wake_locked();
}

// Queues a task from any thread, also before run() starts. False means the loop has ended and the
// task will not run.
bool HeadlessBackend::post(std::function<void()> task) {
  bool write = false;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    queue_.push_back(std::move(task));
    write = claim_wake_write_locked();
  }
  // Woken while the poster still held the lock, the loop would at once sleep again on it (a
  // second wake-up for every post, with posts coming tens of times a second). A write that
  // lands after the loop woke for something else only makes its next poll return at once.
  wake_.notify_all();
  if (write) write_wake();
  return true;
}

bool HeadlessBackend::is_main_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == main_thread_;
}

Result<std::vector<Monitor>> HeadlessBackend::available_monitors() {
  std::lock_guard lock(mutex_);
  return options_.monitors;
}

Result<std::optional<Monitor>> HeadlessBackend::primary_monitor() {
  std::lock_guard lock(mutex_);
  return std::optional<Monitor>(options_.monitors.front());
}

Result<PhysicalPosition> HeadlessBackend::cursor_position() {
  std::lock_guard lock(mutex_);
  return options_.cursor;
}

}  // namespace tavio::shell
