#include "shell/gtk/popup_menu_gtk.h"

#include <optional>
#include <string>
#include <utility>

namespace tavio::shell::gtk {
namespace {

struct MenuRun {
  GtkWidget* menu = nullptr;
  GtkWidget* window = nullptr;  // weak: turns null when the window is finalised
  PopupMenuChoice choice;
  std::function<void(Result<PopupMenuChoice>)> on_done;
  bool finished = false;
};

// Reports `result` once and lets the menu (and `run` with it) go.
void finish(MenuRun* run, Result<PopupMenuChoice> result) {
  if (run->finished) return;
  run->finished = true;
  auto on_done = std::move(run->on_done);
  GtkWidget* menu = run->menu;
  g_signal_handlers_disconnect_by_data(menu, run);
  if (run->window) {
    g_signal_handlers_disconnect_by_data(run->window, run);
    g_object_remove_weak_pointer(G_OBJECT(run->window), reinterpret_cast<gpointer*>(&run->window));
    run->window = nullptr;
  }
  gtk_menu_popdown(GTK_MENU(menu));
  // The menu's own signal emission may still be on the stack; it goes on its own.
  g_idle_add(
      [](gpointer m) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(m));
        g_object_unref(m);
        return G_SOURCE_REMOVE;
      },
      menu);
  if (on_done) on_done(std::move(result));
}

void on_item_activate(GtkMenuItem* item, gpointer data) {
  auto* run = static_cast<MenuRun*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tavio-id"));
  if (id && !run->finished) run->choice = std::string(id);
}

void on_deactivate(GtkMenuShell*, gpointer data) {
  // GTK deactivates the menu before it activates the chosen item; wait for that to happen.
  g_idle_add(
      [](gpointer d) -> gboolean {
        auto* run = static_cast<MenuRun*>(d);
        finish(run, run->choice);
        return G_SOURCE_REMOVE;
      },
      data);
}

void on_window_destroy(GtkWidget*, gpointer data) {
  // GTK leaves a menu whose window goes away open and grabbing; it is dismissed here.
  finish(static_cast<MenuRun*>(data), PopupMenuChoice{});
}

// GTK wants the event that opened a menu, for the device to grab and the time of the grab;
// a menu opened for a command has none, so it gets a press of the pointer where it is.
GdkEvent* pointer_press(GdkWindow* window, GdkDevice* pointer, int x, int y) {
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  event->button.window = GDK_WINDOW(g_object_ref(window));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = x;
  event->button.y = y;
  event->button.button = GDK_BUTTON_SECONDARY;
  gdk_event_set_device(event, pointer);
  return event;
}

}  // namespace

void show_popup_menu(GtkWindow* window, const PopupMenu& menu,
                     std::function<void(Result<PopupMenuChoice>)> on_done) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk_window || !gtk_widget_get_mapped(GTK_WIDGET(window))) {
    on_done(shell_error(ErrorKind::backend, "a menu needs a visible window"));
    return;
  }
  auto* run = new MenuRun;
  run->on_done = std::move(on_done);
  run->menu = gtk_menu_new();
  g_object_ref_sink(run->menu);
  g_object_set_data_full(G_OBJECT(run->menu), "tavio-menu-run", run,
                         [](gpointer p) { delete static_cast<MenuRun*>(p); });
  for (const auto& entry : menu.items) {
    GtkWidget* item;
    if (entry.separator) {
      item = gtk_separator_menu_item_new();
    } else {
      item = gtk_menu_item_new_with_label(entry.label.c_str());
      g_object_set_data_full(G_OBJECT(item), "tavio-id", g_strdup(entry.id.c_str()), g_free);
      gtk_widget_set_sensitive(item, entry.enabled);
      g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), run);
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(run->menu), item);
  }
  g_signal_connect(run->menu, "deactivate", G_CALLBACK(on_deactivate), run);
  gtk_menu_attach_to_widget(GTK_MENU(run->menu), GTK_WIDGET(window), nullptr);
  run->window = GTK_WIDGET(window);
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&run->window));
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), run);

  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk_window)));
  int x = 0;
  int y = 0;
  gdk_window_get_device_position(gdk_window, pointer, &x, &y, nullptr);
  GdkRectangle at{x, y, 1, 1};
  GdkEvent* trigger = pointer_press(gdk_window, pointer, x, y);
  gtk_menu_popup_at_rect(GTK_MENU(run->menu), gdk_window, &at, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  if (!gtk_widget_get_visible(run->menu)) {
    // The menu could not take the pointer and keyboard (another grab is active).
    finish(run, shell_error(ErrorKind::backend, "the menu could not be shown"));
  }
}

}  // namespace tavio::shell::gtk
