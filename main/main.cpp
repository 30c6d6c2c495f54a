// The tavio executable. For now it builds the application shell on the GTK backend when a
// display is available, or with --headless on the headless backend driven through standard
// input and output (see shell/headless/stdio_driver.h). Start-up proper (configuration,
// logging, crash reporting, the product's plugins and context) comes in later.

#include <signal.h>

#include <cstdio>
#include <memory>
#include <string_view>

#include "base/log.h"
#include "shell/app.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/stdio_driver.h"
#include "shell/plugins/deep_link.h"
#include "shell/plugins/dialog.h"
#include "shell/plugins/fs.h"
#include "shell/plugins/global_shortcut.h"
#include "shell/plugins/process.h"
#include "shell/plugins/shell_open.h"
#include "shell/plugins/single_instance.h"
#include "shell/window.h"

namespace {

using namespace tavio;

shell::Context default_context() {
  shell::Context context;
  context.app = {"Tavio", "2.2.0", "com.Tavio.dev"};
  shell::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "";
  main.size = {800, 600};
  main.min_size = shell::LogicalSize{500, 500};
  main.decorations = false;
  context.windows.push_back(main);
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--headless") headless = true;
  }
  log::init_filter_from_env("info");
  // A closed standard stream must not end the program by signal; writes report it instead.
  ::signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<shell::StdioDriver> driver;
  std::unique_ptr<shell::Backend> backend;
  if (headless) {
    auto headless_backend = std::make_unique<shell::HeadlessBackend>();
    driver = std::make_unique<shell::StdioDriver>(*headless_backend, 0, 1);
    backend = std::move(headless_backend);
  } else {
    if (!shell::gtk::display_available()) {
      std::fprintf(stderr, "tavio: no display available; use --headless\n");
      return 1;
    }
    auto gtk_backend = shell::gtk::make_gtk_backend();
    if (!gtk_backend) {
      std::fprintf(stderr, "tavio: %s\n", gtk_backend.error().message().c_str());
      return 101;
    }
    backend = std::move(*gtk_backend);
  }

  shell::Builder builder;
  // Headless runs are driven by tests side by side; only a desktop run is single-instance.
  if (!headless) {
    builder.plugin(shell::make_single_instance_plugin([](const shell::AppHandle& app, auto, auto) {
      if (auto window = app.get_window("main")) {
        (void)window->show();
        (void)window->unminimize();
        (void)window->set_focus();
      }
    }));
  }
  builder.plugin(shell::make_deep_link_plugin())
      .plugin(shell::make_fs_plugin())
      .plugin(shell::make_global_shortcut_plugin())
      .plugin(shell::make_process_plugin())
      .plugin(shell::make_shell_plugin())
      .plugin(shell::make_dialog_plugin())
      .setup([&driver](const shell::AppHandle& app) -> shell::SetupResult {
        if (driver) driver->start(app);
        return {};
      });
  auto app = builder.build(default_context(), std::move(backend));
  if (!app) {
    std::fprintf(stderr, "tavio: building the application failed: %s\n",
                 app.error().message().c_str());
    return 101;
  }
  return app->run();
}
