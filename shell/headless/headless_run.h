#pragma once
// Runs a headless app's loop on its own thread, so a test (or tool) can drive its pages and
// windows from the calling thread:
//   auto backend = std::make_unique<HeadlessBackend>();
//   auto* headless = backend.get();
//   auto app = Builder().plugin(...).build(context, std::move(backend));
//   HeadlessRun run(std::move(*app), *headless);      // returns once Ready was reported
//   auto answer = run.page("main")->invoke("plugin:greeter|hello", {{"name", "Ada"}});
// The destructor ends a loop that still runs (without ExitRequested) and joins it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/headless/headless_backend.h"

namespace tavio::shell {

class HeadlessRun {
 public:
  HeadlessRun(App app, HeadlessBackend& backend, RunEventHandler on_run_event = {});
  ~HeadlessRun();
  HeadlessRun(const HeadlessRun&) = delete;
  HeadlessRun& operator=(const HeadlessRun&) = delete;

  AppHandle app() const { return handle_; }
  HeadlessBackend& backend() { return backend_; }
  std::shared_ptr<HeadlessPage> page(std::string_view label) const { return backend_.page(label); }

  // The exit code once the loop has ended, or none when it still runs after `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool ready() const;

 private:
  App app_;
  HeadlessBackend& backend_;
  AppHandle handle_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  std::optional<int> exit_code_;
  std::thread loop_;
};

}  // namespace tavio::shell
