#pragma once
// A headless application with a main window, scripted monitors and a run time on virtual
// time, for the tests of this folder.

#include <gtest/gtest.h>

#include <memory>

#include "runtime/runtime.h"
#include "shell/app.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/headless_run.h"
#include "shell/testing_support/test_app.h"
#include "shell/window.h"

namespace tavio::app::test {

inline shell::Monitor monitor(shell::PhysicalPosition at, shell::PhysicalSize size,
                              double scale = 1.0, std::uint32_t panel = 40) {
  shell::Monitor m;
  m.name = "m";
  m.position = at;
  m.size = size;
  m.work_area = {at, {size.width, size.height - panel}};
  m.scale_factor = scale;
  return m;
}

struct HeadlessApp {
  explicit HeadlessApp(std::vector<shell::Monitor> monitors = {}, bool maximized = false,
                       shell::RunEventHandler on_run_event = {}) {
    runtime = std::make_shared<runtime::Runtime>(runtime::Runtime::Options{.virtual_time = true});
    shell::HeadlessBackend::Options options;
    options.monitors = std::move(monitors);
    auto owned = std::make_unique<shell::HeadlessBackend>(std::move(options));
    backend = owned.get();
    shell::WindowConfig main = shell::test::window("main");
    main.size = {800, 600};
    main.min_size = shell::LogicalSize{500, 500};
    main.decorations = false;
    main.maximized = maximized;
    auto app =
        shell::Builder().runtime(runtime).build(shell::test::context({main}), std::move(owned));
    EXPECT_TRUE(app.has_value());
    run = std::make_unique<shell::HeadlessRun>(std::move(*app), *backend, std::move(on_run_event));
  }
  shell::AppHandle handle() const { return run->app(); }
  shell::Window main_window() const { return *run->app().get_window("main"); }
  shell::HeadlessWindowState main_state() const { return *backend->window_state("main"); }
  // Lets the loop handle what was queued on it.
  void settle() const {
    ASSERT_TRUE(run->app().run_on_main_thread_sync([] {}));
  }

  std::shared_ptr<runtime::Runtime> runtime;
  shell::HeadlessBackend* backend = nullptr;
  std::unique_ptr<shell::HeadlessRun> run;
};

}  // namespace tavio::app::test
