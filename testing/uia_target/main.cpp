// Lines on standard output, one per event:
//   ready PID
//   place NAME X Y WIDTH HEIGHT        (root coordinates of ok, cancel, entry, list, swatch)
//   clicked NAME | entry TEXT | selected ROW
// The swatch is filled with the colour #FF0080.
//   offscreen TEXT | focus NAME | unfocus NAME
//     (the off-screen field's text; an entry took or lost the focus)
// Arguments: --entry TEXT (the entry's text at start), --select START END (characters selected
// in it at start), --focus-button (the OK button takes the focus instead of the entry),
// --wrong-index (Cancel, its box's second child, answers 0 for its place there, as a faulty
// accessibility tree does), --offscreen-field (an entry named "Off-screen field" 4680 pixels
// left of the window, mapped and in the tree before the shown entry), --table ROWS (a table of
// ROWS cells "row 0", "row 1", ... in a scrolled view before the entry, managing its cells as
// a spreadsheet does), --ignore-set-text (the entry answers a change of its whole text through
// the accessibility interface as done and keeps its text, as some toolkits do; typing works),
// --not-editable (the entry's state set does not say editable), --keys-select-nothing (Ctrl+A
// selects nothing in the entry), --ignore-keys (the entry takes no key), --second-window (a
// second window of the same title at 600,100 with an entry of its own: "entry2 TEXT",
// "focus entry2"), --read-only (the user cannot change the entry's text), --spin VALUE (a
// numeric spin button "Count" from 0 to 100 holding VALUE after the entry: "spin TEXT" on each
// change),
// --slow-set MS (a change of the entry's whole text through the accessibility interface is
// made, then the program does not answer for MS milliseconds, as a busy application),
// --cover X Y WIDTH HEIGHT (instead of all that, only an always-on-top window "Cover window"
// there: "place cover ...", "clicked cover X Y" in root coordinates, then "ready PID"),
// --interloper (on SIGUSR1, a window "Interloper" shows and takes the focus, with an entry of
// its own: "interloper TEXT"), --alter-typed FROM TO (every FROM put into the entry, typed or
// set, becomes TO, which may be empty: as an application that reads a key after its code was
// given another character), --tab-slow-to-answer MS (the entry is on the page of a notebook's
// one tab; after each SIGUSR2, "tab slow", the next read of that tab's states keeps the program
// from answering for MS milliseconds, as an application that stops answering between two calls,
// and then "tab answered").

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

struct Parts {
  GtkWidget* window;
  GtkWidget* ok;
  GtkWidget* cancel;
  GtkWidget* entry;
  GtkWidget* list;
  GtkWidget* swatch;
};

void say(const char* format, auto... args) {
  std::printf(format, args...);
  std::printf("\n");
  std::fflush(stdout);
}

void report_place(const char* name, GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window == nullptr) return;
  GtkAllocation box;
  gtk_widget_get_allocation(widget, &box);
  gint x = 0, y = 0;
  gdk_window_get_origin(window, &x, &y);
  if (!gtk_widget_get_has_window(widget)) {
    x += box.x;
    y += box.y;
  }
  say("place %s %d %d %d %d", name, x, y, box.width, box.height);
}

gboolean report_all(gpointer data) {
  auto* parts = static_cast<Parts*>(data);
  report_place("ok", parts->ok);
  report_place("cancel", parts->cancel);
  report_place("entry", parts->entry);
  report_place("list", parts->list);
  report_place("swatch", parts->swatch);
  say("ready %d", static_cast<int>(getpid()));
  return G_SOURCE_REMOVE;
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  g_timeout_add(200, report_all, data);
  return FALSE;
}

AtkObject* misplaced = nullptr;
gint (*index_in_parent)(AtkObject*) = nullptr;

gint wrong_index_in_parent(AtkObject* object) {
  if (object == misplaced) return 0;
  return index_in_parent(object);
}

void keep_text(AtkEditableText*, const gchar*) {}

GtkWidget* slow_entry = nullptr;
int slow_set_ms = 0;
void set_text_slowly(AtkEditableText*, const gchar* text) {
  gtk_entry_set_text(GTK_ENTRY(slow_entry), text);
  g_usleep(static_cast<gulong>(slow_set_ms) * 1000);
}

// The first read of the entry's whole text after its text changed is answered only this late.
int slow_whole_read_ms = 0;
bool entry_changed = false;
bool whole_read_slowed = false;
gchar* (*entry_get_text)(AtkText*, gint, gint) = nullptr;
gchar* get_text_slowly_once(AtkText* text, gint start, gint end) {
  if (entry_changed && !whole_read_slowed && start == 0 && end == -1) {
    whole_read_slowed = true;
    g_usleep(static_cast<gulong>(slow_whole_read_ms) * 1000);
  }
  return entry_get_text(text, start, end);
}

const char* alter_from = nullptr;
const char* alter_to = nullptr;
void alter_inserted(GtkEditable* editable, const gchar* text, gint length, gint* position,
                    gpointer) {
  std::string inserted(text, length < 0 ? std::strlen(text) : static_cast<std::size_t>(length));
  const std::string from(alter_from), to(alter_to);
  bool altered = false;
  for (auto at = inserted.find(from); at != std::string::npos; at = inserted.find(from, at)) {
    inserted.replace(at, from.size(), to);
    at += to.size();
    altered = true;
  }
  if (!altered) return;
  g_signal_handlers_block_by_func(editable, reinterpret_cast<gpointer>(alter_inserted), nullptr);
  gtk_editable_insert_text(editable, inserted.c_str(), static_cast<gint>(inserted.size()),
                           position);
  g_signal_handlers_unblock_by_func(editable, reinterpret_cast<gpointer>(alter_inserted), nullptr);
  g_signal_stop_emission_by_name(editable, "insert-text");
}

AtkStateSet* (*entry_state_set)(AtkObject*) = nullptr;

AtkStateSet* (*tab_state_set)(AtkObject*) = nullptr;
int tab_slow_ms = 0;
bool tab_slow_armed = false;
AtkStateSet* state_set_slowly(AtkObject* object) {
  if (tab_slow_armed) {
    tab_slow_armed = false;
    g_usleep(static_cast<gulong>(tab_slow_ms) * 1000);
    say("tab answered");
  }
  return tab_state_set(object);
}

AtkStateSet* state_set_not_editable(AtkObject* object) {
  AtkStateSet* states = entry_state_set(object);
  atk_state_set_remove_state(states, ATK_STATE_EDITABLE);
  return states;
}

void report_focus(GtkWidget* widget, const char* name) {
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer n) {
                     say("focus %s", static_cast<const char*>(n));
                     return FALSE;
                   }),
                   const_cast<char*>(name));
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer n) {
                     say("unfocus %s", static_cast<const char*>(n));
                     return FALSE;
                   }),
                   const_cast<char*>(name));
}

gboolean draw_swatch(GtkWidget* widget, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 1.0, 0.0, 128.0 / 255.0);
  cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget),
                  gtk_widget_get_allocated_height(widget));
  cairo_fill(cr);
  return TRUE;
}

// The cover alone: a window above every other that reports each click it takes.
int run_cover(int x, int y, int width, int height) {
  GtkWidget* cover = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(cover), "Cover window");
  gtk_window_set_keep_above(GTK_WINDOW(cover), TRUE);
  gtk_window_set_decorated(GTK_WINDOW(cover), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(cover), width, height);
  gtk_window_move(GTK_WINDOW(cover), x, y);
  g_signal_connect(cover, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* events = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(cover), events);
  g_signal_connect(events, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* button, gpointer) -> gboolean {
                     say("clicked cover %d %d", static_cast<int>(button->x_root),
                         static_cast<int>(button->y_root));
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(cover, "configure-event",
                   G_CALLBACK(+[](GtkWidget* window, GdkEvent*, gpointer) -> gboolean {
                     g_timeout_add(
                         200,
                         +[](gpointer w) -> gboolean {
                           report_place("cover", static_cast<GtkWidget*>(w));
                           say("ready %d", static_cast<int>(getpid()));
                           return G_SOURCE_REMOVE;
                         },
                         window);
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(cover);
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  g_set_prgname("tavio-uia-target");
  gtk_init(&argc, &argv);
  const char* entry_text = "";
  int select_start = -1;
  int select_end = -1;
  bool focus_button = false;
  bool wrong_index = false;
  bool offscreen_field = false;
  int table_rows = 0;
  bool ignore_set_text = false;
  bool not_editable = false;
  bool keys_select_nothing = false;
  bool ignore_keys = false;
  bool second_window = false;
  bool read_only = false;
  const char* spin_value = nullptr;
  bool interloper = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--entry") == 0 && i + 1 < argc) {
      entry_text = argv[++i];
    } else if (std::strcmp(argv[i], "--select") == 0 && i + 2 < argc) {
      select_start = std::atoi(argv[++i]);
      select_end = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--focus-button") == 0) {
      focus_button = true;
    } else if (std::strcmp(argv[i], "--wrong-index") == 0) {
      wrong_index = true;
    } else if (std::strcmp(argv[i], "--offscreen-field") == 0) {
      offscreen_field = true;
    } else if (std::strcmp(argv[i], "--ignore-set-text") == 0) {
      ignore_set_text = true;
    } else if (std::strcmp(argv[i], "--not-editable") == 0) {
      not_editable = true;
    } else if (std::strcmp(argv[i], "--keys-select-nothing") == 0) {
      keys_select_nothing = true;
    } else if (std::strcmp(argv[i], "--ignore-keys") == 0) {
      ignore_keys = true;
    } else if (std::strcmp(argv[i], "--second-window") == 0) {
      second_window = true;
    } else if (std::strcmp(argv[i], "--interloper") == 0) {
      interloper = true;
    } else if (std::strcmp(argv[i], "--alter-typed") == 0 && i + 2 < argc) {
      alter_from = argv[++i];
      alter_to = argv[++i];
    } else if (std::strcmp(argv[i], "--table") == 0 && i + 1 < argc) {
      table_rows = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--slow-whole-read") == 0 && i + 1 < argc) {
      slow_whole_read_ms = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--slow-set") == 0 && i + 1 < argc) {
      slow_set_ms = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--tab-slow-to-answer") == 0 && i + 1 < argc) {
      tab_slow_ms = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--read-only") == 0) {
      read_only = true;
    } else if (std::strcmp(argv[i], "--spin") == 0 && i + 1 < argc) {
      spin_value = argv[++i];
    } else if (std::strcmp(argv[i], "--cover") == 0 && i + 4 < argc) {
      const int x = std::atoi(argv[i + 1]), y = std::atoi(argv[i + 2]);
      return run_cover(x, y, std::atoi(argv[i + 3]), std::atoi(argv[i + 4]));
    }
  }
  static Parts parts{};
  parts.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(parts.window), "Tavio UIA target");
  gtk_window_set_default_size(GTK_WINDOW(parts.window), 400, 360);
  gtk_window_move(GTK_WINDOW(parts.window), 100, 100);
  g_signal_connect(parts.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_add(GTK_CONTAINER(parts.window), box);

  parts.ok = gtk_button_new_with_label("OK");
  parts.cancel = gtk_button_new_with_label("Cancel");
  for (GtkWidget* button : {parts.ok, parts.cancel}) {
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer) {
                       say("clicked %s", gtk_button_get_label(b));
                     }),
                     nullptr);
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  }

  if (offscreen_field) {
    GtkWidget* fixed = gtk_fixed_new();
    GtkWidget* far = gtk_entry_new();
    atk_object_set_name(gtk_widget_get_accessible(far), "Off-screen field");
    g_signal_connect(far, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer) {
                       say("offscreen %s", gtk_entry_get_text(GTK_ENTRY(e)));
                     }),
                     nullptr);
    report_focus(far, "offscreen");
    gtk_fixed_put(GTK_FIXED(fixed), far, -4680, 0);
    gtk_box_pack_start(GTK_BOX(box), fixed, FALSE, FALSE, 0);
  }

  if (table_rows > 0) {
    GtkListStore* cells = gtk_list_store_new(1, G_TYPE_STRING);
    for (int row = 0; row < table_rows; ++row) {
      char text[32];
      std::snprintf(text, sizeof text, "row %d", row);
      gtk_list_store_insert_with_values(cells, nullptr, -1, 0, text, -1);
    }
    GtkWidget* table = gtk_tree_view_new_with_model(GTK_TREE_MODEL(cells));
    g_object_unref(cells);
    gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(table), -1, "Cell",
                                                gtk_cell_renderer_text_new(), "text", 0, nullptr);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_size_request(scrolled, -1, 80);
    gtk_container_add(GTK_CONTAINER(scrolled), table);
    gtk_box_pack_start(GTK_BOX(box), scrolled, FALSE, FALSE, 0);
  }

  parts.entry = gtk_entry_new();
  report_focus(parts.entry, "entry");
  gtk_entry_set_text(GTK_ENTRY(parts.entry), entry_text);
  g_signal_connect(parts.entry, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer) {
                     say("entry %s", gtk_entry_get_text(GTK_ENTRY(e)));
                   }),
                   nullptr);
  GtkWidget* notebook = nullptr;
  if (tab_slow_ms > 0) {
    notebook = gtk_notebook_new();
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), parts.entry, gtk_label_new("Page"));
    gtk_box_pack_start(GTK_BOX(box), notebook, FALSE, FALSE, 0);
  } else {
    gtk_box_pack_start(GTK_BOX(box), parts.entry, FALSE, FALSE, 0);
  }
  if (alter_from != nullptr && *alter_from != '\0') {
    g_signal_connect(parts.entry, "insert-text", G_CALLBACK(alter_inserted), nullptr);
  }
  if (read_only) gtk_editable_set_editable(GTK_EDITABLE(parts.entry), FALSE);
  if (spin_value != nullptr) {
    GtkWidget* spin = gtk_spin_button_new_with_range(0, 100, 1);
    gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(spin), TRUE);
    atk_object_set_name(gtk_widget_get_accessible(spin), "Count");
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), std::atof(spin_value));
    g_signal_connect(spin, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer) {
                       say("spin %s", gtk_entry_get_text(GTK_ENTRY(e)));
                     }),
                     nullptr);
    gtk_box_pack_start(GTK_BOX(box), spin, FALSE, FALSE, 0);
  }
  if (keys_select_nothing || ignore_keys) {
    g_signal_connect(parts.entry, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer all) -> gboolean {
                       if (all != nullptr) return TRUE;
                       return (key->state & GDK_CONTROL_MASK) != 0 &&
                                      (key->keyval == GDK_KEY_a || key->keyval == GDK_KEY_A)
                                  ? TRUE
                                  : FALSE;
                     }),
                     ignore_keys ? parts.entry : nullptr);
  }

  parts.list = gtk_list_box_new();
  for (const char* row : {"Alpha", "Beta", "Gamma"}) {
    gtk_list_box_insert(GTK_LIST_BOX(parts.list), gtk_label_new(row), -1);
  }
  g_signal_connect(parts.list, "row-selected",
                   G_CALLBACK(+[](GtkListBox*, GtkListBoxRow* row, gpointer) {
                     if (row == nullptr) return;
                     GtkWidget* label = gtk_bin_get_child(GTK_BIN(row));
                     say("selected %s", gtk_label_get_text(GTK_LABEL(label)));
                   }),
                   nullptr);
  gtk_box_pack_start(GTK_BOX(box), parts.list, FALSE, FALSE, 0);

  parts.swatch = gtk_drawing_area_new();
  gtk_widget_set_size_request(parts.swatch, 80, 60);
  g_signal_connect(parts.swatch, "draw", G_CALLBACK(draw_swatch), nullptr);
  gtk_box_pack_start(GTK_BOX(box), parts.swatch, TRUE, TRUE, 0);

  g_signal_connect(parts.window, "configure-event", G_CALLBACK(on_configure), &parts);
  gtk_widget_show_all(parts.window);
  if (slow_whole_read_ms > 0) {
    g_signal_connect(parts.entry, "changed", G_CALLBACK(+[](GtkEditable*, gpointer) {
                       entry_changed = true;
                     }),
                     nullptr);
    auto* iface = static_cast<AtkTextIface*>(
        g_type_interface_peek(G_OBJECT_GET_CLASS(gtk_widget_get_accessible(parts.entry)),
                              ATK_TYPE_TEXT));
    entry_get_text = iface->get_text;
    iface->get_text = get_text_slowly_once;
  }
  if (slow_set_ms > 0) {
    slow_entry = parts.entry;
    auto* iface = static_cast<AtkEditableTextIface*>(g_type_interface_peek(
        G_OBJECT_GET_CLASS(gtk_widget_get_accessible(parts.entry)), ATK_TYPE_EDITABLE_TEXT));
    iface->set_text_contents = set_text_slowly;
  }
  if (ignore_set_text) {
    auto* iface = static_cast<AtkEditableTextIface*>(g_type_interface_peek(
        G_OBJECT_GET_CLASS(gtk_widget_get_accessible(parts.entry)), ATK_TYPE_EDITABLE_TEXT));
    iface->set_text_contents = keep_text;
  }
  if (not_editable) {
    AtkObjectClass* klass = ATK_OBJECT_GET_CLASS(gtk_widget_get_accessible(parts.entry));
    entry_state_set = klass->ref_state_set;
    klass->ref_state_set = state_set_not_editable;
  }
  if (notebook != nullptr) {
    AtkObject* tab = atk_object_ref_accessible_child(gtk_widget_get_accessible(notebook), 0);
    AtkObjectClass* klass = ATK_OBJECT_GET_CLASS(tab);
    tab_state_set = klass->ref_state_set;
    klass->ref_state_set = state_set_slowly;
    g_object_unref(tab);
    g_unix_signal_add(
        SIGUSR2,
        +[](gpointer) -> gboolean {
          tab_slow_armed = true;
          say("tab slow");
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  }
  if (second_window) {
    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(other), "Tavio UIA target");
    gtk_window_set_default_size(GTK_WINDOW(other), 400, 360);
    gtk_window_move(GTK_WINDOW(other), 600, 100);
    GtkWidget* entry = gtk_entry_new();
    report_focus(entry, "entry2");
    g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer) {
                       say("entry2 %s", gtk_entry_get_text(GTK_ENTRY(e)));
                     }),
                     nullptr);
    gtk_container_add(GTK_CONTAINER(other), entry);
    gtk_widget_show_all(other);
  }
  if (interloper) {
    g_unix_signal_add(
        SIGUSR1,
        +[](gpointer) -> gboolean {
          GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
          gtk_window_set_title(GTK_WINDOW(window), "Interloper");
          gtk_window_set_default_size(GTK_WINDOW(window), 300, 120);
          GtkWidget* entry = gtk_entry_new();
          report_focus(entry, "interloper");
          g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer) {
                             say("interloper %s", gtk_entry_get_text(GTK_ENTRY(e)));
                           }),
                           nullptr);
          gtk_container_add(GTK_CONTAINER(window), entry);
          gtk_widget_show_all(window);
          gtk_window_present(GTK_WINDOW(window));
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  if (wrong_index) {
    misplaced = gtk_widget_get_accessible(parts.cancel);
    AtkObjectClass* klass = ATK_OBJECT_GET_CLASS(misplaced);
    index_in_parent = klass->get_index_in_parent;
    klass->get_index_in_parent = wrong_index_in_parent;
  }
  if (focus_button) {
    gtk_widget_grab_focus(parts.ok);
  } else {
    gtk_widget_grab_focus(parts.entry);
    // Taking the focus selects the whole text; what was asked for replaces that.
    if (select_start >= 0) {
      gtk_editable_select_region(GTK_EDITABLE(parts.entry), select_start, select_end);
    } else {
      gtk_editable_set_position(GTK_EDITABLE(parts.entry), -1);
    }
  }
  gtk_main();
  return 0;
}
