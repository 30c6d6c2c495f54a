#pragma once
// A plugin: a named group of commands ("plugin:NAME|command") with hooks into the
// application's life. Plugins are set up in registration order when the app is built.
//
// The short way to write one:
//   auto greeter = PluginBuilder("greeter")
//       .command("hello", [](Call call) {
//          auto name = call.arg<std::string>("name");
//          if (!name) return (void)call.reject(name.error());
//          call.resolve("Hello, " + *name);
//        })
//       .build();
// A command handler owns its Call: it may answer at once or move the call into a task.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.h"
#include "shell/call.h"
#include "shell/error.h"
#include "shell/run_event.h"

namespace tavio::shell {

class Plugin {
 public:
  virtual ~Plugin() = default;
  // Lower-case letters, digits and '-'; unique in the app; not a built-in group name.
  virtual std::string_view name() const = 0;
  // Runs while the app is built, in registration order, on the main thread. A failure stops
  // the build.
  virtual Result<> setup(const AppHandle& app) {
    (void)app;
    return {};
  }
  // An admitted "plugin:NAME|command" call. Return true after taking the call (move it out
  // and answer it, now or later); return false, leaving it alone, for a command this plugin
  // does not have: the shell then answers that the command was not found.
  virtual bool on_command(Call& call) = 0;
  // Every command on_command takes, so the permission tables can be checked against them.
  virtual std::vector<std::string> command_names() const = 0;
  // Every run event, on the main thread, after the application's own handler.
  virtual void on_run_event(const AppHandle& app, const RunEvent& event) {
    (void)app;
    (void)event;
  }
  // Script injected into every page after the page-side script.
  virtual std::optional<std::string> page_script() const { return std::nullopt; }
};

class PluginBuilder {
 public:
  using CommandHandler = std::function<void(Call)>;
  using SetupHook = std::function<Result<>(const AppHandle&)>;
  using RunEventHook = std::function<void(const AppHandle&, const RunEvent&)>;

  explicit PluginBuilder(std::string name);
  PluginBuilder& command(std::string name, CommandHandler handler);
  PluginBuilder& setup(SetupHook hook);
  PluginBuilder& on_run_event(RunEventHook hook);
  PluginBuilder& page_script(std::string script);
  std::unique_ptr<Plugin> build();

 private:
  std::string name_;
  std::map<std::string, CommandHandler, std::less<>> commands_;
  SetupHook setup_;
  RunEventHook on_run_event_;
  std::optional<std::string> page_script_;
};

}  // namespace tavio::shell
