/*
 * Finds the module file, loads it, looks up its entry point and lets that build the backend; a
 * failed load or lookup becomes a backend error with a readable text.
 */
#include "app/lib/gtk_module.h"

#include <dlfcn.h>

#include "base/self_executable.h"
#include "shell/gtk/module/gtk_backend_module.h"

namespace tavio::app {

shell::Result<std::unique_ptr<shell::Backend>> load_gtk_backend(
    const shell::gtk::GtkBackendOptions& options, const std::filesystem::path& folder) {
  std::filesystem::path dir =
      folder.empty() ? std::filesystem::path(self_executable_path()).parent_path() : folder;
  auto file = dir / shell::gtk::kGtkModuleFile;
  // An absolute path: the module is never searched for along LD_LIBRARY_PATH or the cwd.
  void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    // dlerror clears its message when read, so it is called once and kept; the file path stands in
    // when there is none.
    const char* why = ::dlerror();
    return shell::shell_error(shell::ErrorKind::backend,
                              "the window system module could not be loaded: " +
                                  std::string(why ? why : file.string()));
  }
  auto entry = reinterpret_cast<shell::gtk::MakeBackendEntry>(
      ::dlsym(module, shell::gtk::kGtkModuleEntry));
  if (!entry) {
    return shell::shell_error(shell::ErrorKind::backend,
                              "the window system module has no entry point: " + file.string());
  }
  shell::Result<std::unique_ptr<shell::Backend>> backend;
  // The entry point delivers its outcome through the second pointer, and that result goes to the
  // caller unchanged.
  entry(&options, &backend);
  return backend;
}

}  // namespace tavio::app
