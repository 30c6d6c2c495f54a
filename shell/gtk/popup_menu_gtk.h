#pragma once
// A GTK menu at the mouse pointer over a window. Disabled items are greyed and cannot be
// chosen; the caller learns the choice (or the dismissal) once, on the main thread.

#include <gtk/gtk.h>

#include <functional>

#include "shell/error.h"
#include "shell/popup_menu.h"

namespace tavio::shell::gtk {

void show_popup_menu(GtkWindow* window, const PopupMenu& menu,
                     std::function<void(Result<PopupMenuChoice>)> on_done);

}  // namespace tavio::shell::gtk
