/*
 * Assembles the plugin from its options. One command context is built first, then each entry of a
 * constant table is registered as an asynchronous command bound to that context. Two hooks frame
 * the plugin's life: setup puts a GenieState into the application, and the exit hook takes the
 * stored client out of that state and closes its session.
 */
#include "plugins/integrations/genie/genie_plugin.h"

#include <utility>

#include "base/log.h"
#include "plugins/integrations/genie/api/state.h"
#include "plugins/integrations/genie/commands/commands.h"
#include "plugins/integrations/genie/commands/session_closer.h"
#include "plugins/integrations/genie/crash_bridge.h"
#include "plugins/integrations/genie/models/database_shortcut.h"
#include "shell/async_command.h"

namespace tavio::genie {
namespace {

struct NamedCommand {
  std::string_view name;
  GenieCommand run;
};

// The registration loop reads nothing but this table, so a command left out of it cannot be called
// by name.
constexpr NamedCommand kCommands[] = {
    {"close", close_command},
    {"connect", connect_command},
    {"get_version", get_version_command},
    {"get_templates", get_templates_command},
    {"search_patients", search_patients_command},
    {"upload_document", upload_document_command},
    {"get_instance_url", get_instance_url_command},
    {"get_practitioners", get_practitioners_command},
    {"search_address_book", search_address_book_command},
    {"get_appointment_types", get_appointment_types_command},
    {"find_appointment_slots", find_appointment_slots_command},
    {"find_patient_appointments", find_patient_appointments_command},
};

shell::Result<> setup(const shell::AppHandle& app) {
  app.manage(std::make_shared<GenieState>());
  TAVIO_INFO("genie::plugin", "Genie plugin initialized");
  return {};
}

}  // namespace

std::unique_ptr<shell::Plugin> genie_plugin_init(GeniePluginOptions options) {
  auto context = std::make_shared<GenieCommandContext>();
  context->settings.xmlns = std::move(options.xmlns);
  context->settings.crash_reports = crash_reports_through(std::move(options.crash_client));
  context->close_limit = options.close_limit;
  // The default is filled in here, so code that uses the context finds a callable function even
  // when the option was left empty.
  context->link_file = options.link_file ? std::move(options.link_file) : database_shortcut_path;
  // The closures below capture this handle by value, which keeps the settings alive after this
  // function returns.
  CommandContext shared = std::move(context);

  shell::PluginBuilder builder("genie");
  builder.setup(setup);
  for (const auto& command : kCommands) {
    builder.command(std::string(command.name),
                    shell::async_command([run = command.run, shared](shell::Call call) {
                      return run(std::move(call), shared);
                    }));
  }
  // A session left open at exit would stay open on the server until it times out there.
  builder.on_run_event([shared](const shell::AppHandle& app, const shell::RunEvent& event) {
    // The hook sees other run events too and must leave the session alone for them.
    if (!std::holds_alternative<shell::run_events::Exit>(event)) return;
    // Nothing is closed when the state was never registered or when it yields no client.
    auto state = app.try_state<GenieState>();
    if (!state) return;
    auto client = state->try_take();
    if (!client) return;
    // Blocks the thread that delivers the event for at most the limit, 3000 ms by default. That
    // thread must not be a run-time worker.
    close_and_wait(app.runtime(), std::move(*client), shared->close_limit);
  });
  return builder.build();
}

}  // namespace tavio::genie
