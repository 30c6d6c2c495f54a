/*
 * Builds a GTK window with a web view inside it from a window definition, tells the host what GTK
 * and WebKit signal about it, and carries out the operations the core asks for. build_window fills
 * one WindowState, connects the signal handlers to it and realizes the window; make_native_window
 * wraps the same state in a handle. Handlers and handle meet in that state: the handle changes
 * limits and flags there, and the helpers translate them into GTK hints and shapes. GTK counts in
 * logical pixels, so positions and sizes are multiplied by the integer scale on their way out.
 * When the destroy signal clears the widget pointers, the handle stays usable but answers
 * window_not_found.
 */
#include "shell/gtk/gtk_window.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/log.h"
#include "base/try.h"
#include "shell/gtk/ipc_bridge.h"
#include "shell/gtk/monitors.h"
#include "shell/gtk/popup_menu_gtk.h"
#include "shell/origin.h"

namespace tavio::shell::gtk {
namespace {

constexpr const char* kGtkWindowLog = "shell::gtk::window";

// Events reach the host under the window's label and through the shared slot, so signal handlers
// need nothing but the state pointer.
void report(WindowState* state, const WindowEvent& event) {
  state->host->with_host([&](BackendHost& host) { host.on_window_event(state->label, event); });
}

// Rounds to the nearest whole pixel and raises the result to at least 1, because GTK refuses to
// resize a window to zero: 399.6 becomes 400, and 0.3 rounds to 0 and comes out as 1.
int to_int_extent(double v) { return std::max(1, static_cast<int>(std::lround(v))); }

// The whole window in logical pixels. Only a framed window that is on screen has more than
// its client area; the frame window a window manager gives a frameless one is the same
// rectangle, and its extents lag behind while the window is being mapped.
GdkRectangle outer_rect(const WindowState& state) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(state.window));
  GdkRectangle client{};
  // The origin is that of the client area in screen coordinates, so for a framed window it lies
  // below the title bar.
  gdk_window_get_origin(gdk, &client.x, &client.y);
  gtk_window_get_size(state.window, &client.width, &client.height);
  if (!gtk_window_get_decorated(state.window) || !gtk_widget_get_mapped(GTK_WIDGET(state.window))) {
    return client;
  }
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  // A frame cannot be smaller than what it encloses, so extents that are smaller on either axis
  // are not up to date and the client rectangle stands in for them.
  if (frame.width < client.width || frame.height < client.height) return client;
  return frame;
}

// --- signal handlers -------------------------------------------------------------------

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // The core decides: it destroys the window unless a handler prevents the close.
  report(static_cast<WindowState*>(data), window_events::CloseRequested{});
  // TRUE stops GTK's default handling, which would destroy the window as soon as this handler
  // returned.
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // GTK may emit destroy more than once for a widget; the cleared pointer makes Destroyed go out a
  // single time.
  if (!state->window) return;
  // Both pointers are cleared before the report, so a host that calls back into the handle while
  // handling Destroyed already finds the window gone.
  state->window = nullptr;
  state->view = nullptr;
  report(state, window_events::Destroyed{});
}

// Configure events also arrive when neither size nor position changed, so both are compared with
// what was last reported and just the differences go out. At scale 2 a 400x300 event is reported
// as 800x600.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  int scale = gtk_widget_get_scale_factor(widget);
  PhysicalSize size{static_cast<std::uint32_t>(event->width * scale),
                    static_cast<std::uint32_t>(event->height * scale)};
  // Read before any event goes out: outer_rect needs the GTK window, and the host may destroy it
  // while handling Resized.
  GdkRectangle outer = outer_rect(*state);
  PhysicalPosition position{outer.x * scale, outer.y * scale};
  if (state->reported_size != size) {
    state->reported_size = size;
    report(state, window_events::Resized{size});
  }
  // Checks again that the window lives, since the Resized report above may have ended it.
  if (state->alive() && state->reported_position != position) {
    state->reported_position = position;
    report(state, window_events::Moved{position});
  }
  // FALSE lets the event go on to GTK's own handler, which needs it to lay out the window.
  return FALSE;
}

void on_active_changed(GObject*, GParamSpec*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (!state->alive()) return;
  report(state, window_events::Focused{gtk_window_is_active(state->window) != FALSE});
}

void on_scale_changed(GObject*, GParamSpec*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (!state->alive()) return;
  int scale = state->scale();
  // A notification does not prove a change. build_window stores the starting scale, so a repeat of
  // the same value stays silent.
  if (scale == state->reported_scale) return;
  state->reported_scale = scale;
  int w = 0;
  int h = 0;
  // The logical size stays the same across a scale change while the physical one does not, so the
  // event carries both: going from 1 to 2 at 400x300 reports 2.0 and 800x600.
  gtk_window_get_size(state->window, &w, &h);
  report(state,
         window_events::ScaleFactorChanged{static_cast<double>(scale),
                                           PhysicalSize{static_cast<std::uint32_t>(w * scale),
                                                        static_cast<std::uint32_t>(h * scale)}});
}

// Passes on the start and the end of a load and drops the steps between them, such as redirects
// and commits. The address is read at the time of each step, so after a redirect the finished
// event can name another address than the started one.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (!state->alive()) return;
  PageLoad load;
  if (load_event == WEBKIT_LOAD_STARTED) {
    load.phase = PageLoad::Phase::started;
  } else if (load_event == WEBKIT_LOAD_FINISHED) {
    load.phase = PageLoad::Phase::finished;
  } else {
    return;
  }
  const char* uri = webkit_web_view_get_uri(view);
  // The view has a null address until something is loaded, which must not reach std::string.
  load.url = uri ? uri : "";
  state->host->with_host([&](BackendHost& host) { host.on_page_load(state->label, load); });
}

// Windows without the shell's file-drop handling leave drops to the page; the others report
// files dropped on them and keep them from the page.
void set_up_file_drop(WindowState* state);

// MWM functions: what the window manager offers for the window (maximise, minimise, close).
void apply_wm_functions(WindowState& state) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(state.window));
  // Without a GdkWindow there is nothing to set the functions on; on_realize calls this again once
  // there is one.
  if (!gdk) return;
  // The bits list what is allowed, so moving has to be named too or it would be withdrawn. The
  // rest follows the definition, except resizing, which follows the current state and can change
  // through set_resizable.
  int functions = GDK_FUNC_MOVE;
  if (state.resizable) functions |= GDK_FUNC_RESIZE;
  if (state.config.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (state.config.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (state.config.closable) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
}

// The functions belong to the GdkWindow and not to the widget, so they are applied whenever
// realizing creates a new one.
void on_realize(GtkWidget*, gpointer data) { apply_wm_functions(*static_cast<WindowState*>(data)); }

// Rebuilds the hints from the state as a whole, because each call replaces the earlier hints. Call
// it after every change to resizable, fixed_size, min_size or max_size.
void apply_size_hints(WindowState& state) {
  GdkGeometry geometry{};
  int mask = 0;
  // A window the user may not resize gets equal minimum and maximum hints, for example 480x900 for
  // both. GTK's own resizable flag is left alone, as GTK sizes a non-resizable window by its
  // content and no longer by the size requested. The configured limits play no part in these
  // hints.
  if (!state.resizable) {
    geometry.min_width = geometry.max_width = to_int_extent(state.fixed_size.width);
    geometry.min_height = geometry.max_height = to_int_extent(state.fixed_size.height);
    gtk_window_set_geometry_hints(
        state.window, nullptr, &geometry,
        static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    return;
  }
  if (state.min_size) {
    geometry.min_width = to_int_extent(state.min_size->width);
    geometry.min_height = to_int_extent(state.min_size->height);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (state.max_size) {
    geometry.max_width = to_int_extent(state.max_size->width);
    geometry.max_height = to_int_extent(state.max_size->height);
    mask |= GDK_HINT_MAX_SIZE;
  }
  // With neither limit set, null geometry and an empty mask remove the earlier hints; that is how
  // a minimum is lifted again.
  gtk_window_set_geometry_hints(state.window, nullptr, mask ? &geometry : nullptr,
                                static_cast<GdkWindowHints>(mask));
}

// Works axis by axis: 200x600 with a minimum of 450x420 becomes 450x600. The maximum is applied
// last, so it wins where the two limits contradict each other.
LogicalSize clamp_to_limits(const WindowState& state, LogicalSize size) {
  if (state.min_size) {
    size.width = std::max(size.width, state.min_size->width);
    size.height = std::max(size.height, state.min_size->height);
  }
  if (state.max_size) {
    size.width = std::min(size.width, state.max_size->width);
    size.height = std::min(size.height, state.max_size->height);
  }
  return size;
}

void apply_input_shape(WindowState& state) {
  GtkWidget* widget = GTK_WIDGET(state.window);
  // Ignoring the cursor takes precedence over an input region. An empty region accepts no pointer
  // input at all, so clicks go to whatever lies beneath. The stored region is left as it is and
  // takes effect again when ignoring is switched off.
  if (state.ignore_cursor_events) {
    cairo_region_t* none = cairo_region_create();
    gtk_widget_input_shape_combine_region(widget, none);
    cairo_region_destroy(none);
  } else if (state.input_region) {
    const LogicalRect& r = *state.input_region;
    // The rectangle is widened to whole pixels so that partly covered ones still take input. With
    // x 10.4 and width 20.2 the left edge becomes 10, the right edge 30.6 becomes 31, and the
    // width is 21.
    int x = static_cast<int>(std::floor(r.position.x));
    int y = static_cast<int>(std::floor(r.position.y));
    cairo_rectangle_int_t rect{x, y, static_cast<int>(std::ceil(r.position.x + r.size.width)) - x,
                               static_cast<int>(std::ceil(r.position.y + r.size.height)) - y};
    cairo_region_t* region = cairo_region_create_rectangle(&rect);
    gtk_widget_input_shape_combine_region(widget, region);
    cairo_region_destroy(region);
  } else {
    // Null differs from an empty region: it removes the shape, and the whole window takes input
    // again.
    gtk_widget_input_shape_combine_region(widget, nullptr);
  }
}

// --- file drop ----------------------------------------------------------------------------

std::vector<std::string> paths_of(GtkSelectionData* data) {
  std::vector<std::string> paths;
  // Null means the selection holds no URI list, for instance when plain text is dragged; the
  // result is then an empty list.
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return paths;
  for (gchar** u = uris; *u; ++u) {
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

// GTK gives the place relative to the web view in logical pixels; at scale 2 the point 10,20 is
// reported as 20,40.
PhysicalPosition drop_position(WindowState* state, int x, int y) {
  int scale = state->scale();
  return {x * scale, y * scale};
}

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time,
                        gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  auto& drag = state->file_drag;
  // The first motion starts a new drag and asks for the paths, which arrive later. Until they do,
  // entered stays false and further motions report nothing, so the host sees enter before the
  // first over.
  if (!drag.active) {
    drag = {};
    drag.active = true;
    drag.awaiting_paths = true;
    // Enter carries the paths, which come back in drag-data-received.
    gtk_drag_get_data(widget, context, uri_list(), time);
  } else if (drag.entered) {
    window_events::DragDrop event;
    event.phase = window_events::DragDrop::Phase::over;
    event.position = drop_position(state, x, y);
    report(state, event);
  }
  // Returning TRUE claims the drag, so this handler has to give the source a status on each
  // motion; otherwise the drag would count as refused.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;  // the page does not see the drag
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  // GTK also sends a leave right before every drop; only a leave without a drop after it is
  // reported, once the current event has been handled.
  g_idle_add(
      [](gpointer d) -> gboolean {
        auto* state = static_cast<WindowState*>(d);
        auto& drag = state->file_drag;
        // When a drop followed the leave, on_drag_drop has set dropping by now, or
        // on_drag_data_received has already reset the whole record; both cases end here without a
        // leave event.
        if (drag.active && !drag.dropping && state->alive()) {
          // Copied because the reset on the next line wipes it. If the paths had not arrived yet,
          // the host was told of no enter and must not get a leave either.
          bool entered = drag.entered;
          drag = {};
          if (entered) {
            window_events::DragDrop event;
            event.phase = window_events::DragDrop::Phase::leave;
            report(state, event);
          }
        }
        return G_SOURCE_REMOVE;
      },
      data);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, int, int, guint time,
                      gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // Normally set by the first motion already; set here as well for a drop that had none.
  state->file_drag.active = true;
  state->file_drag.dropping = true;
  // The paths sent with the enter event are not kept, so the drop asks for them again. TRUE
  // accepts the drop, which obliges us to call gtk_drag_finish later; on_drag_data_received does
  // that.
  gtk_drag_get_data(widget, context, uri_list(), time);
  return TRUE;
}

// Receives the answers to both requests and tells them apart by the flags in file_drag: dropping
// ends the drag, awaiting_paths begins it. An answer that finds neither flag set, such as a second
// one after the drop has been reported, changes nothing.
void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, int x, int y,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // Keeps the data from the web view's own handler, which would otherwise take the files as a drop
  // on the page.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto& drag = state->file_drag;
  window_events::DragDrop event;
  event.paths = paths_of(selection);
  event.position = drop_position(state, x, y);
  if (drag.dropping) {
    // The drop counts as successful when at least one local path came out of it. FALSE tells the
    // source not to delete its files, since this was a copy.
    gtk_drag_finish(context, !event.paths.empty(), FALSE, time);
    bool entered = drag.entered;
    // Reset before reporting, so the next drag starts from a clean record.
    drag = {};
    if (!entered) {
      // A drop without any motion first (a very quick drag): it still enters first.
      window_events::DragDrop enter = event;
      enter.phase = window_events::DragDrop::Phase::enter;
      report(state, enter);
    }
    event.phase = window_events::DragDrop::Phase::drop;
    report(state, event);
  } else if (drag.awaiting_paths) {
    // The enter event goes out even if no path was found; its list is then empty, and later
    // motions are reported as over.
    drag.awaiting_paths = false;
    drag.entered = true;
    event.phase = window_events::DragDrop::Phase::enter;
    report(state, event);
  }
}

void set_up_file_drop(WindowState* state) {
  if (!state->config.drag_drop_enabled) return;
  // Handlers run before the web view's own, and their TRUE ends the emission there.
  GtkWidget* view = GTK_WIDGET(state->view);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), state);
}

// --- the handle -------------------------------------------------------------------------

class GtkNativeWindow final : public NativeWindow {
 public:
  // The handle shares ownership of the state, so it can outlive the GTK window and still answer
  // with an error.
  explicit GtkNativeWindow(std::shared_ptr<WindowState> state) : state_(std::move(state)) {}

  Result<double> scale_factor() override {
    // Leaves with the window_not_found error if the window is gone. The operations do this first
    // because the lines after it use widget pointers that are null by then.
    TAVIO_TRY(live());
    return static_cast<double>(state_->scale());
  }

  Result<std::optional<Monitor>> current_monitor() override {
    TAVIO_TRY(live());
    return monitor_of(gdk());
  }

  Result<PhysicalPosition> inner_position() override {
    TAVIO_TRY(live());
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gdk(), &x, &y);
    int s = state_->scale();
    return PhysicalPosition{x * s, y * s};
  }

  Result<PhysicalPosition> outer_position() override {
    TAVIO_TRY(live());
    GdkRectangle outer = outer_rect(*state_);
    int s = state_->scale();
    return PhysicalPosition{outer.x * s, outer.y * s};
  }

  Result<PhysicalSize> inner_size() override {
    TAVIO_TRY(live());
    int w = 0;
    int h = 0;
    // GTK leaves the window manager's frame out of this size; outer_size adds it.
    gtk_window_get_size(state_->window, &w, &h);
    int s = state_->scale();
    return PhysicalSize{static_cast<std::uint32_t>(w * s), static_cast<std::uint32_t>(h * s)};
  }

  Result<PhysicalSize> outer_size() override {
    TAVIO_TRY(live());
    GdkRectangle outer = outer_rect(*state_);
    int s = state_->scale();
    return PhysicalSize{static_cast<std::uint32_t>(outer.width * s),
                        static_cast<std::uint32_t>(outer.height * s)};
  }

  Result<bool> is_minimized() override {
    TAVIO_TRY(live());
    // The window manager sets this state, so right after minimize() the answer may still be false.
    return (gdk_window_get_state(gdk()) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  Result<bool> is_maximized() override {
    TAVIO_TRY(live());
    return gtk_window_is_maximized(state_->window) != FALSE;
  }
  Result<bool> is_visible() override {
    TAVIO_TRY(live());
    // Tells whether the window was shown or hidden by the program, not whether it can be seen: a
    // minimized window still counts as visible.
    return gtk_widget_get_visible(GTK_WIDGET(state_->window)) != FALSE;
  }
  Result<bool> is_focused() override {
    TAVIO_TRY(live());
    return gtk_window_is_active(state_->window) != FALSE;
  }
  Result<bool> is_decorated() override {
    TAVIO_TRY(live());
    return gtk_window_get_decorated(state_->window) != FALSE;
  }
  Result<bool> is_resizable() override {
    TAVIO_TRY(live());
    return state_->resizable;
  }
  Result<bool> is_always_on_top() override {
    TAVIO_TRY(live());
    // Answers what was last asked for, not what the window manager made of it.
    return state_->always_on_top;
  }
  Result<std::string> title() override {
    TAVIO_TRY(live());
    const char* t = gtk_window_get_title(state_->window);
    return std::string(t ? t : "");
  }

  Result<> show() override {
    TAVIO_TRY(live());
    gtk_widget_show(GTK_WIDGET(state_->window));
    return {};
  }
  Result<> hide() override {
    TAVIO_TRY(live());
    gtk_widget_hide(GTK_WIDGET(state_->window));
    return {};
  }
  Result<> set_focus() override {
    TAVIO_TRY(live());
    // Presenting also shows a hidden window and restores a minimized one before asking for the
    // focus.
    gtk_window_present(state_->window);
    return {};
  }
  Result<> minimize() override {
    TAVIO_TRY(live());
    // This and the three operations below are requests to the window manager. Success means the
    // request was sent; the result shows up later in is_minimized and is_maximized.
    gtk_window_iconify(state_->window);
    return {};
  }
  Result<> unminimize() override {
    TAVIO_TRY(live());
    gtk_window_deiconify(state_->window);
    return {};
  }
  Result<> maximize() override {
    TAVIO_TRY(live());
    gtk_window_maximize(state_->window);
    return {};
  }
  Result<> unmaximize() override {
    TAVIO_TRY(live());
    gtk_window_unmaximize(state_->window);
    return {};
  }

  Result<> center() override {
    TAVIO_TRY(live());
    auto monitor = monitor_of(gdk());
    if (!monitor) return shell_error(ErrorKind::backend, "the window is on no monitor");
    auto size = TAVIO_TRY(outer_size());
    const PhysicalRect& area = monitor->work_area;
    double s = state_->scale();
    // Work area and outer size are both physical. The widths are subtracted as doubles so that a
    // window larger than the area gives a negative offset instead of wrapping: 800 wide with a
    // 1000 wide window gives -100.
    double x = area.position.x + (static_cast<double>(area.size.width) - size.width) / 2.0;
    double y = area.position.y + (static_cast<double>(area.size.height) - size.height) / 2.0;
    // GTK moves in logical pixels, hence the division by the scale. A 400x300 window in a
    // 1920x1040 area at the origin goes to 760,370 at scale 1, and the same physical sizes give
    // 380,185 at scale 2.
    gtk_window_move(state_->window, static_cast<int>(std::lround(x / s)),
                    static_cast<int>(std::lround(y / s)));
    return {};
  }

  Result<> set_size(LogicalSize size) override {
    TAVIO_TRY(live());
    // Written as a negated comparison so that NaN is rejected along with zero and negative
    // numbers.
    if (!(size.width > 0) || !(size.height > 0)) {
      return shell_error(ErrorKind::invalid_argument, "a window size must be positive");
    }
    size = clamp_to_limits(*state_, size);
    int w = to_int_extent(size.width);
    int h = to_int_extent(size.height);
    // The hints of a fixed window allow exactly its old size, and GTK would hold the resize to
    // them, so they have to move to the new size first.
    if (!state_->resizable) {
      state_->fixed_size = {static_cast<double>(w), static_cast<double>(h)};
      apply_size_hints(*state_);
    }
    gtk_window_resize(state_->window, w, h);
    return {};
  }

  Result<> set_position(LogicalPosition position) override {
    TAVIO_TRY(live());
    gtk_window_move(state_->window, static_cast<int>(std::lround(position.x)),
                    static_cast<int>(std::lround(position.y)));
    return {};
  }

  Result<> set_min_size(std::optional<LogicalSize> size) override {
    TAVIO_TRY(live());
    state_->min_size = size;
    apply_size_hints(*state_);
    if (size) {
      int w = 0;
      int h = 0;
      gtk_window_get_size(state_->window, &w, &h);
      // New hints alone need not grow the window at once, so it is resized here if it is too
      // small. Axes that are already large enough keep their size: 500x300 with a minimum of
      // 450x420 becomes 500x420. set_size still applies the maximum.
      if (w < size->width || h < size->height) {
        return set_size({std::max<double>(w, size->width), std::max<double>(h, size->height)});
      }
    }
    return {};
  }

  Result<> set_max_size(std::optional<LogicalSize> size) override {
    TAVIO_TRY(live());
    state_->max_size = size;
    apply_size_hints(*state_);
    return {};
  }

  Result<> set_always_on_top(bool on) override {
    TAVIO_TRY(live());
    state_->always_on_top = on;
    gtk_window_set_keep_above(state_->window, on);
    return {};
  }
  Result<> set_resizable(bool on) override {
    TAVIO_TRY(live());
    // Freezes the window at the size it has now, since the hints for a fixed window are made from
    // fixed_size.
    if (!on) {
      int w = 0;
      int h = 0;
      gtk_window_get_size(state_->window, &w, &h);
      state_->fixed_size = {static_cast<double>(w), static_cast<double>(h)};
    }
    // Must be set before the two calls below, which both read it. When resizing is allowed again,
    // they bring back the configured minimum and maximum.
    state_->resizable = on;
    apply_size_hints(*state_);
    apply_wm_functions(*state_);
    return {};
  }
  Result<> set_decorations(bool on) override {
    TAVIO_TRY(live());
    gtk_window_set_decorated(state_->window, on);
    return {};
  }
  Result<> set_skip_taskbar(bool on) override {
    TAVIO_TRY(live());
    gtk_window_set_skip_taskbar_hint(state_->window, on);
    gtk_window_set_skip_pager_hint(state_->window, on);
    return {};
  }
  Result<> set_title(const std::string& title) override {
    TAVIO_TRY(live());
    gtk_window_set_title(state_->window, title.c_str());
    return {};
  }
  Result<> set_ignore_cursor_events(bool ignore) override {
    TAVIO_TRY(live());
    state_->ignore_cursor_events = ignore;
    apply_input_shape(*state_);
    return {};
  }
  Result<> set_input_region(std::optional<LogicalRect> region) override {
    TAVIO_TRY(live());
    // A width or height of zero passes; negative ones are refused before the state changes, so the
    // earlier region stays in force.
    if (region && (region->size.width < 0 || region->size.height < 0)) {
      return shell_error(ErrorKind::invalid_argument, "an input region cannot be negative");
    }
    state_->input_region = region;
    apply_input_shape(*state_);
    return {};
  }

  Result<> start_dragging() override {
    TAVIO_TRY(live());
    auto [x, y] = TAVIO_TRY(pointer_for_drag());
    // Hands the move over to the window manager, as if the user had pressed the primary button at
    // this place on the title bar.
    gtk_window_begin_move_drag(state_->window, GDK_BUTTON_PRIMARY, x, y,
                               gtk_get_current_event_time());
    return {};
  }

  Result<> start_resize_dragging() override {
    TAVIO_TRY(live());
    auto [x, y] = TAVIO_TRY(pointer_for_drag());
    // The drag pulls the bottom right corner, so the top left one stays where it is.
    gtk_window_begin_resize_drag(state_->window, GDK_WINDOW_EDGE_SOUTH_EAST, GDK_BUTTON_PRIMARY, x,
                                 y, gtk_get_current_event_time());
    return {};
  }

  Result<> destroy() override {
    TAVIO_TRY(live());
    // Runs on_destroy before it returns: by then Destroyed has been reported, and a second
    // destroy() fails with window_not_found.
    gtk_widget_destroy(GTK_WIDGET(state_->window));
    return {};
  }

  void popup_menu(const PopupMenu& menu,
                  std::function<void(Result<PopupMenuChoice>)> on_done) override {
    // There is no return value to carry an error, so it goes to on_done, which in this case runs
    // before popup_menu returns.
    if (auto alive = live(); !alive) {
      on_done(std::unexpected(alive.error()));
      return;
    }
    show_popup_menu(state_->window, menu, std::move(on_done));
  }

  // Has no check of its own; deliver_to_page gets the state and answers for a destroyed window
  // itself.
  Result<> post_to_page(std::string message) override { return deliver_to_page(*state_, message); }

  Result<std::string> url() override {
    TAVIO_TRY(live());
    const char* uri = webkit_web_view_get_uri(state_->view);
    return std::string(uri != nullptr ? uri : "");
  }

  Result<> navigate(const std::string& url) override {
    TAVIO_TRY(live());
    // Starts the load and returns; progress comes through on_load_changed. The address is passed
    // on as given, without app_url.
    webkit_web_view_load_uri(state_->view, url.c_str());
    return {};
  }

 private:
  Result<> live() const {
    if (!state_->alive()) {
      return shell_error(ErrorKind::window_not_found, "window " + state_->label + " is destroyed");
    }
    return {};
  }
  // Needs a live window. It is non-null even for one that was not shown yet, because build_window
  // realizes it.
  GdkWindow* gdk() const { return gtk_widget_get_window(GTK_WIDGET(state_->window)); }
  // Where a pointer drag of the window starts: the pointer's place on the screen.
  Result<std::pair<int, int>> pointer_for_drag() const {
    if (!gtk_widget_get_mapped(GTK_WIDGET(state_->window))) {
      return shell_error(ErrorKind::backend, "a hidden window cannot be dragged");
    }
    GdkDisplay* display = gdk_window_get_display(gdk());
    // The position is in screen coordinates, which is what the begin-drag calls expect.
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return std::pair{x, y};
  }

  // Lets the two test accessors at the end read state_.
  friend WebKitWebView* gtk::web_view_for_test(NativeWindow&);
  friend GtkWindow* gtk::gtk_window_for_test(NativeWindow&);

  std::shared_ptr<WindowState> state_;
};

}  // namespace

std::shared_ptr<WindowState> build_window(const WindowConfig& config,
                                          std::shared_ptr<HostSlot> host,
                                          const WebViewSetup& setup) {
  auto state = std::make_shared<WindowState>();
  state->label = config.label;
  state->config = config;
  state->host = std::move(host);
  state->always_on_top = config.always_on_top;
  state->min_size = config.min_size;
  state->max_size = config.max_size;

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* window = GTK_WINDOW(widget);
  state->window = window;
  // The handlers connected below get a raw pointer to the state, so it has to live as long as the
  // widgets that may call them.
  keep_alive_with(window, state);

  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, to_int_extent(config.size.width),
                              to_int_extent(config.size.height));
  state->resizable = config.resizable;
  // Rounded the same way as the default size above, so a fixed window's hints match the size it
  // opens at. This and resizable must be set before apply_size_hints runs.
  state->fixed_size = {static_cast<double>(to_int_extent(config.size.width)),
                       static_cast<double>(to_int_extent(config.size.height))};
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_keep_below(window, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
  gtk_window_set_accept_focus(window, config.focusable);
  gtk_window_set_focus_on_map(window, config.focus && config.focusable);
  apply_size_hints(*state);
  // An explicit position takes precedence over centering.
  if (config.position) {
    gtk_window_move(window, static_cast<int>(std::lround(config.position->x)),
                    static_cast<int>(std::lround(config.position->y)));
  } else if (config.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  if (config.transparent) {
    // The visual has to be chosen before the window is realized. Screens without an alpha channel
    // return null, and the window keeps its ordinary visual.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
      gtk_widget_set_visual(widget, rgba);
    }
    // Stops GTK from painting the theme's background, which would cover the transparency.
    gtk_widget_set_app_paintable(widget, TRUE);
  }

  WebKitUserContentManager* content =
      make_content_manager(setup.handler_name, setup.init_scripts, state);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", setup.context,
                                            "user-content-manager", content, nullptr));
  // The view holds its own reference to the content manager, so the one from creation is released.
  g_object_unref(content);
  state->view = view;
  keep_alive_with(view, state);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, config.devtools);
  if (config.transparent) {
    // The view paints an opaque background of its own unless it is given one with zero alpha.
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Shown right away, which has no visible effect until the window around it is shown.
  gtk_widget_show(GTK_WIDGET(view));

  // Connected before the window is realized below, since on_realize would otherwise miss that
  // first signal.
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), state.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), state.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), state.get());
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active_changed), state.get());
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale_changed), state.get());
  g_signal_connect(window, "realize", G_CALLBACK(on_realize), state.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state.get());
  set_up_file_drop(state.get());

  // Realized now so every query has a native window to ask, shown or not.
  gtk_widget_realize(widget);
  // The starting point for on_scale_changed, which reports just the values that differ from it.
  state->reported_scale = state->scale();
  // Requested before the window is shown, so that it can open in this state instead of changing to
  // it afterwards.
  if (config.fullscreen) gtk_window_fullscreen(window);
  if (config.maximized) gtk_window_maximize(window);
  // Loads for hidden windows too, so their page can be ready by the time they are shown.
  webkit_web_view_load_uri(view, app_url(config.url).c_str());
  if (config.visible) gtk_widget_show(widget);
  TAVIO_DEBUG(kGtkWindowLog, "[window] created {}", config.label);
  return state;
}

std::unique_ptr<NativeWindow> make_native_window(std::shared_ptr<WindowState> state) {
  return std::make_unique<GtkNativeWindow>(std::move(state));
}

WebKitWebView* web_view_for_test(NativeWindow& window) {
  auto* native = dynamic_cast<GtkNativeWindow*>(&window);
  return native ? native->state_->view : nullptr;
}

GtkWindow* gtk_window_for_test(NativeWindow& window) {
  auto* native = dynamic_cast<GtkNativeWindow*>(&window);
  return native ? native->state_->window : nullptr;
}

}  // namespace tavio::shell::gtk
