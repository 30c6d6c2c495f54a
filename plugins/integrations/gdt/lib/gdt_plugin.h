#pragma once
// Plugin "gdt": the nineteen commands of the GDT bridge, each run as a task; a failing command
// rejects with the error object {message, error_code}. Set-up registers GdtWatcherState, the
// configuration store (GdtConfigStore) and the PDF services (GdtPdfServices) as managed state.

#include <memory>

#include "plugins/integrations/gdt/commands/pdf/pdf_services.h"
#include "plugins/integrations/gdt/io/file_system.h"
#include "shell/plugin.h"

namespace tavio::gdt {

struct GdtPluginOptions {
  std::shared_ptr<FileSystem> fs = real_file_system();
  GdtPdfServices pdf;
};

std::unique_ptr<shell::Plugin> gdt_plugin_builder(GdtPluginOptions options = {});

}  // namespace tavio::gdt
