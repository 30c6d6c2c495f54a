#pragma once
// Loads the GTK backend module that sits beside the executable (see
// shell/gtk/module/gtk_backend_module.h) and builds the backend through it.

#include <filesystem>
#include <memory>

#include "shell/backend.h"
#include "shell/error.h"
#include "shell/gtk/gtk_backend.h"

namespace tavio::app {

// `folder` holds the module; empty: the executable's own folder. The module stays loaded for
// the life of the process (the backend's code lives in it).
shell::Result<std::unique_ptr<shell::Backend>> load_gtk_backend(
    const shell::gtk::GtkBackendOptions& options, const std::filesystem::path& folder = {});

}  // namespace tavio::app
