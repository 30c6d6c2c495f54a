// The GTK 4 counterpart of the UI automation target, for what only GTK 4 does (an entry whose
// text reads empty over the accessibility tree, window-relative extents). Lines on standard
// output: "ready PID" once shown, "entry TEXT" each time the entry's text changes ("entry2
// TEXT" for the second window's). Arguments: --second-window (a second window of the same
// title with an entry of its own).

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

void say(const char* format, auto... args) {
  std::printf(format, args...);
  std::printf("\n");
  std::fflush(stdout);
}

GtkWidget* window_with_entry(GtkApplication* app, const char* report) {
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Tavio UIA target GTK 4");
  gtk_window_set_default_size(GTK_WINDOW(window), 360, 120);
  GtkWidget* entry = gtk_entry_new();
  g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer name) {
                     say("%s %s", static_cast<const char*>(name), gtk_editable_get_text(e));
                   }),
                   const_cast<char*>(report));
  gtk_window_set_child(GTK_WINDOW(window), entry);
  gtk_window_present(GTK_WINDOW(window));
  return window;
}

bool second_window = false;

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--second-window") == 0) second_window = true;
  }
  GtkApplication* app = gtk_application_new("org.tavio.UiaTargetGtk4", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(+[](GtkApplication* a, gpointer) {
                     window_with_entry(a, "entry");
                     if (second_window) window_with_entry(a, "entry2");
                     g_timeout_add(
                         500,
                         +[](gpointer) -> gboolean {
                           say("ready %d", static_cast<int>(getpid()));
                           return G_SOURCE_REMOVE;
                         },
                         nullptr);
                   }),
                   nullptr);
  // GApplication would take the test's arguments for its own.
  char* own_argv[] = {argv[0], nullptr};
  const int status = g_application_run(G_APPLICATION(app), 1, own_argv);
  g_object_unref(app);
  return status;
}
