#include "plugins/rpa/rpa_plugin.h"

#include "plugins/rpa/lib/hooks.h"

namespace tavio::rpa {
namespace {

class RpaPlugin final : public shell::Plugin {
 public:
  RpaPlugin(platform::uia::UiaPlatform platform, KeyboardFactory keyboard)
      : platform_(std::move(platform)), keyboard_(std::move(keyboard)) {}
  std::string_view name() const override { return "rpa"; }
  shell::Result<> setup(const shell::AppHandle& app) override { return rpa_plugin_setup(app, platform_, keyboard_); }
  bool on_command(shell::Call& call) override { return rpa_invoke_handler(call); }
  std::vector<std::string> command_names() const override { return rpa_answered_commands(); }
  void on_run_event(const shell::AppHandle& app, const shell::RunEvent& event) override {
    rpa_on_event(app, event);
  }

 private:
  platform::uia::UiaPlatform platform_;
  KeyboardFactory keyboard_;
};

}  // namespace

std::unique_ptr<shell::Plugin> rpa_plugin_builder(platform::uia::UiaPlatform platform,
                                                  KeyboardFactory keyboard) {
  return std::make_unique<RpaPlugin>(std::move(platform), std::move(keyboard));
}

}  // namespace tavio::rpa
