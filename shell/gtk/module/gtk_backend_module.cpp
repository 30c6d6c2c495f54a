/*
 * Exports one unmangled function that builds the GTK backend and assigns the result to `out`.
 */
#include "shell/gtk/module/gtk_backend_module.h"

extern "C" __attribute__((visibility("default"))) void tavio_gtk_make_backend(
    const tavio::shell::gtk::GtkBackendOptions* options,
    tavio::shell::Result<std::unique_ptr<tavio::shell::Backend>>* out) {
  *out = tavio::shell::gtk::make_gtk_backend(*options);
}
