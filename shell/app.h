#pragma once
// Building and running the application:
//   auto app = shell::Builder()
//                  .plugin(make_single_instance_plugin(...))
//                  .manage(std::make_shared<AppConfig>(config))
//                  .setup([](const AppHandle& app) -> SetupResult { ...; return {}; })
//                  .invoke_handler([](Call& call) { return app_invoke_handler(call); })
//                  .build(std::move(context), std::move(backend));
//   if (!app) ...exit 101...
//   return app->run([](const AppHandle&, const RunEvent& e) { ... });
//
// build() registers the managed state, then sets up the plugins in registration order.
// run() creates the context's windows in list order, runs the setup closure as the loop's
// first work, reports Ready, then delivers calls and events until the program exits.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app_handle.h"
#include "shell/backend.h"
#include "shell/call.h"
#include "shell/context.h"
#include "shell/plugin.h"
#include "shell/run_event.h"
#include "shell/state_store.h"

namespace tavio::shell {

using SetupResult = std::expected<void, std::string>;
using SetupClosure = std::function<SetupResult(const AppHandle&)>;
// Takes an application command (a bare name). Return true after taking the call; false
// leaves it alone and the shell answers "Command NAME not found".
using InvokeHandler = std::function<bool(Call&)>;
using RunEventHandler = std::function<void(const AppHandle&, const RunEvent&)>;

// Exit code of a run whose setup closure failed.
inline constexpr int kSetupFailedExitCode = 101;

class App {
 public:
  AppHandle handle() const;
  // Runs the loop on the calling (main) thread; returns the exit code.
  int run(RunEventHandler on_run_event = {});

  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

 private:
  friend class Builder;
  explicit App(std::shared_ptr<AppCore> core);
  std::shared_ptr<AppCore> core_;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  // A second value of the same type is refused (logged) and dropped.
  template <typename T>
  Builder& manage(std::shared_ptr<T> value) {
    if (!states_->manage(std::move(value))) note_duplicate_state(typeid(T).name());
    return *this;
  }
  Builder& setup(SetupClosure closure);
  Builder& invoke_handler(InvokeHandler handler);
  // The asynchronous run time; built with defaults when none is given.
  Builder& runtime(std::shared_ptr<runtime::Runtime> runtime);
  // Replaces the relaunch after restart() (tests must not start processes).
  Builder& relaunch_for_test(std::function<void()> relaunch);

  Result<App> build(Context context, std::unique_ptr<Backend> backend);

 private:
  void note_duplicate_state(const char* type_name);

  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::shared_ptr<StateStore> states_;
  SetupClosure setup_;
  InvokeHandler invoke_handler_;
  std::shared_ptr<runtime::Runtime> runtime_;
  std::function<void()> relaunch_;
};

}  // namespace tavio::shell
