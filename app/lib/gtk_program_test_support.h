#pragma once
// The whole program on the GTK backend for gui tests: built from the product's own context,
// with `drive` working the running app from its own thread until the program ends.

#include <functional>
#include <thread>

#include "app/context/app_context.h"
#include "app/context/asset_table/embedded_assets.h"
#include "app/lib/run.h"
#include "app/lib/startup_test_support.h"
#include "shell/gtk/gtk_backend.h"

namespace tavio::app::test {

// The exit code, or -1 when the program could not be built.
inline int run_program(std::function<void(const shell::AppHandle&)> drive) {
  auto backend = shell::gtk::make_gtk_backend();
  if (!backend) return -1;
  std::thread driver;
  auto parts = startup_parts();
  parts.single_instance = false;
  parts.after_setup = [&](const shell::AppHandle& app) { driver = std::thread(drive, app); };
  auto builder = make_app_builder(std::move(parts));
  auto context = context::generate_context(context::embedded_assets());
  if (!context) return -1;
  auto app = builder.build(std::move(context->shell), std::move(*backend));
  if (!app) return -1;
  int code = app->run(on_run_event);
  if (driver.joinable()) driver.join();
  return code;
}

}  // namespace tavio::app::test
