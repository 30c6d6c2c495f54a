/*
 * Collects an application's parts in a builder, checks them and hands them to a shared core that
 * does the work. App is a thin owner: it forwards to that core and shuts it down when destroyed. A
 * build that passes the checks moves the plugins, closures and run time out of the builder, so
 * they are no longer there for a second one.
 */
#include "shell/app.h"

#include <set>

#include "base/log.h"
#include "runtime/runtime.h"
#include "shell/app_core.h"
#include "shell/builtin_commands.h"
#include "shell/relaunch.h"

namespace tavio::shell {
namespace {

// Takes only lower-case ASCII letters, digits and hyphens, and refuses a name that is a built-in
// group. "My_plugin" fails twice, on the capital and on the underscore.
bool valid_plugin_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return !builtin::is_group(name);
}

}  // namespace

App::App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;

App::~App() {
  // A moved-from App has no core, so its destruction shuts nothing down.
  if (core_) core_->shutdown();
}

AppHandle App::handle() const { return core_->handle(); }

int App::run(RunEventHandler on_run_event) { return core_->run(std::move(on_run_event)); }

// The store must exist from the start, since manage() writes into it before build().
Builder::Builder() : states_(std::make_shared<StateStore>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupClosure closure) {
  setup_ = std::move(closure);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::runtime(std::shared_ptr<runtime::Runtime> runtime) {
  runtime_ = std::move(runtime);
  return *this;
}

Builder& Builder::relaunch_for_test(std::function<void()> relaunch) {
  relaunch_ = std::move(relaunch);
  return *this;
}

void Builder::note_duplicate_state(const char* type_name) {
  TAVIO_WARN("shell", "state of type {} is managed already; the new value is dropped", type_name);
}

Result<App> Builder::build(Context context, std::unique_ptr<Backend> backend) {
  if (!backend) return shell_error(ErrorKind::invalid_argument, "no backend");
  std::set<std::string, std::less<>> names;
  for (const auto& plugin : plugins_) {
    if (!plugin || !valid_plugin_name(plugin->name())) {
      return shell_error(
          ErrorKind::invalid_argument,
          "plugin name " + std::string(plugin ? plugin->name() : "") + " is not accepted");
    }
    if (!names.emplace(plugin->name()).second) {
      return shell_error(ErrorKind::invalid_argument,
                         "plugin " + std::string(plugin->name()) + " is registered twice");
    }
  }
  // Created only after the plugin list has passed, so a refused list starts no run time.
  if (!runtime_) {
    auto created = runtime::Runtime::create({});
    if (!created)
      return shell_error(ErrorKind::backend, "the run time could not start: " + created.error());
    runtime_ = std::move(*created);
  }
  AppCore::Parts parts{std::move(context),
                       std::move(backend),
                       states_,
                       std::move(plugins_),
                       std::move(setup_),
                       std::move(invoke_handler_),
                       std::move(runtime_),
                       relaunch_ ? std::move(relaunch_) : std::function<void()>(relaunch_self)};
  auto core = std::make_shared<AppCore>(std::move(parts));
  // The App exists before the plugins are set up so that a failed setup still shuts the core down:
  // returning the error destroys app, whose destructor calls shutdown().
  App app(core);
  if (auto ready = core->setup_plugins(); !ready) return std::unexpected(ready.error());
  return app;
}

}  // namespace tavio::shell
