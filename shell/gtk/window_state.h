#pragma once
// What the backend knows about one native window. Shared by the backend's registry, the
// core's NativeWindow handle and the GTK signal handlers; `window` turns null when GTK
// destroys the window, after which every operation answers window_not_found.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "shell/geometry.h"
#include "shell/gtk/host_slot.h"
#include "shell/window_config.h"

namespace tavio::shell::gtk {

struct WindowState {
  std::string label;
  WindowConfig config;
  std::shared_ptr<HostSlot> host;

  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;

  // Kept here because GTK 3 has no getter for them.
  bool always_on_top = false;
  // Whether the user may resize the window. GTK's own "resizable" is left on: GTK sizes a
  // window that is not by its content's natural size (a web view asks for 200 x 200), so a
  // fixed window is held at `fixed_size` by equal minimum and maximum size hints instead.
  bool resizable = true;
  LogicalSize fixed_size;
  bool ignore_cursor_events = false;
  std::optional<LogicalRect> input_region;
  std::optional<LogicalSize> min_size;
  std::optional<LogicalSize> max_size;

  // A drag of files over the window (only for windows whose definition takes drops).
  struct FileDrag {
    bool active = false;          // between the first motion and the leave or drop
    bool entered = false;         // Enter (with the paths) was reported
    bool awaiting_paths = false;  // the paths were asked for; Enter follows when they come
    bool dropping = false;        // a drop is under way: GTK's leave before it is no real leave
  } file_drag;

  // Last geometry reported, so a configure that changes only one of them reports only it.
  std::optional<PhysicalSize> reported_size;
  std::optional<PhysicalPosition> reported_position;
  int reported_scale = 1;

  bool alive() const { return window != nullptr; }
  int scale() const { return window ? gtk_widget_get_scale_factor(GTK_WIDGET(window)) : 1; }
};

}  // namespace tavio::shell::gtk

namespace tavio::shell::gtk {

// Ties a reference to `state` to `object`'s life, so signal handlers of `object` that get the
// raw WindowState* never see it freed, whatever order GTK tears things down in.
inline void keep_alive_with(gpointer object, const std::shared_ptr<WindowState>& state) {
  g_object_set_data_full(G_OBJECT(object), "tavio-window-state",
                         new std::shared_ptr<WindowState>(state),
                         [](gpointer p) { delete static_cast<std::shared_ptr<WindowState>*>(p); });
}

}  // namespace tavio::shell::gtk
