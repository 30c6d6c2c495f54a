#pragma once
// Plugin "gdt": the nineteen commands of the GDT bridge, each run as a task; a failing command
// rejects with the error object {message, error_code}. Set-up registers GdtWatcherState and
// the configuration store (GdtConfigStore) as managed state.

#include <memory>

#include "plugins/integrations/gdt/io/file_system.h"
#include "shell/plugin.h"

namespace tavio::gdt {

struct GdtPluginOptions {
  std::shared_ptr<FileSystem> fs = real_file_system();
};

std::unique_ptr<shell::Plugin> gdt_plugin_builder(GdtPluginOptions options = {});

}  // namespace tavio::gdt
