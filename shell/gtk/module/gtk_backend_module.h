#pragma once
// The GTK backend is built as a loadable module beside the executable, so that runs without a
// window (--headless, the crash reporter) never load GTK, WebKit and their ~150 libraries.
// The module resolves the shell's symbols from the executable that loads it.

#include <memory>

#include "shell/backend.h"
#include "shell/error.h"
#include "shell/gtk/gtk_backend.h"

namespace tavio::shell::gtk {

inline constexpr const char* kGtkModuleFile = "tavio-gtk.so";
inline constexpr const char* kGtkModuleEntry = "tavio_gtk_make_backend";

// The module's one entry point, looked up by name.
using MakeBackendEntry = void (*)(const GtkBackendOptions* options,
                                  Result<std::unique_ptr<Backend>>* out);

}  // namespace tavio::shell::gtk
