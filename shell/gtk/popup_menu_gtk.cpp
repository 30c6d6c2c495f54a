#include "shell/gtk/popup_menu_gtk.h"

#include <optional>
#include <string>
#include <utility>

namespace tavio::shell::gtk {
namespace {

struct MenuRun {
  GtkWidget* menu = nullptr;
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

  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
  int x = 0;
  int y = 0;
  gdk_window_get_device_position(gdk_window, gdk_seat_get_pointer(seat), &x, &y, nullptr);
  GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(run->menu), gdk_window, &at, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
  if (!gtk_widget_get_visible(run->menu)) {
    // The menu could not take the pointer and keyboard (another grab is active).
    finish(run, shell_error(ErrorKind::backend, "the menu could not be shown"));
  }
}

}  // namespace tavio::shell::gtk
