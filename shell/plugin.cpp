/*
 * Collects a plugin's name, command handlers and optional hooks step by step, then hands them to
 * an object that implements the Plugin interface. Commands are found by name in a map, and hooks
 * that were not set do nothing. The setters return the builder so that calls can be chained, with
 * build() as the last one.
 */
#include "shell/plugin.h"

namespace tavio::shell {
namespace {

class BuiltPlugin final : public Plugin {
 public:
  BuiltPlugin(std::string name,
              std::map<std::string, PluginBuilder::CommandHandler, std::less<>> commands,
              PluginBuilder::SetupHook setup, PluginBuilder::RunEventHook on_run_event,
              std::optional<std::string> page_script)
      : name_(std::move(name)),
        commands_(std::move(commands)),
        setup_(std::move(setup)),
        on_run_event_(std::move(on_run_event)),
        page_script_(std::move(page_script)) {}

  std::string_view name() const override { return name_; }
  // A plugin without a setup hook counts as set up successfully.
  Result<> setup(const AppHandle& app) override { return setup_ ? setup_(app) : Result<>{}; }
  bool on_command(Call& call) override {
    auto it = commands_.find(call.command);
    // For an unknown command the call is left untouched, so the caller still holds it and can
    // answer it. After true it has been moved into the handler.
    if (it == commands_.end()) return false;
    it->second(std::move(call));
    return true;
  }
  std::vector<std::string> command_names() const override {
    std::vector<std::string> names;
    // The names come out sorted, as the map keeps them, not in the order they were added.
    for (const auto& [name, handler] : commands_) names.push_back(name);
    return names;
  }
  void on_run_event(const AppHandle& app, const RunEvent& event) override {
    if (on_run_event_) on_run_event_(app, event);
  }
  std::optional<std::string> page_script() const override { return page_script_; }

 private:
  std::string name_;
  std::map<std::string, PluginBuilder::CommandHandler, std::less<>> commands_;
  PluginBuilder::SetupHook setup_;
  PluginBuilder::RunEventHook on_run_event_;
  std::optional<std::string> page_script_;
};

}  // namespace

PluginBuilder::PluginBuilder(std::string name) : name_(std::move(name)) {}

PluginBuilder& PluginBuilder::command(std::string name, CommandHandler handler) {
  // Adding a name twice replaces the earlier handler.
  commands_.insert_or_assign(std::move(name), std::move(handler));
  return *this;
}

PluginBuilder& PluginBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

PluginBuilder& PluginBuilder::on_run_event(RunEventHook hook) {
  on_run_event_ = std::move(hook);
  return *this;
}

PluginBuilder& PluginBuilder::page_script(std::string script) {
  page_script_ = std::move(script);
  return *this;
}

std::unique_ptr<Plugin> PluginBuilder::build() {
  // Moves the builder's contents out, so build() is meant to be called once per builder.
  return std::make_unique<BuiltPlugin>(std::move(name_), std::move(commands_), std::move(setup_),
                                       std::move(on_run_event_), std::move(page_script_));
}

}  // namespace tavio::shell
