#include "plugins/rpa/rpa_plugin.h"

#include "plugins/rpa/lib/hooks.h"

namespace tavio::rpa {
namespace {

class RpaPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "rpa"; }
  shell::Result<> setup(const shell::AppHandle& app) override { return rpa_plugin_setup(app); }
  bool on_command(shell::Call& call) override { return rpa_invoke_handler(call); }
  std::vector<std::string> command_names() const override { return rpa_answered_commands(); }
  void on_run_event(const shell::AppHandle& app, const shell::RunEvent& event) override {
    rpa_on_event(app, event);
  }
};

}  // namespace

std::unique_ptr<shell::Plugin> rpa_plugin_builder() { return std::make_unique<RpaPlugin>(); }

}  // namespace tavio::rpa
