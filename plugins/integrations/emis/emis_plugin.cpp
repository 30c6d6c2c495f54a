#include "plugins/integrations/emis/emis_plugin.h"

#include "base/log.h"
#include "plugins/integrations/emis/com/state.h"
#include "plugins/integrations/emis/commands/commands.h"
#include "shell/async_command.h"

namespace tavio::emis {
namespace {

constexpr std::string_view kPluginTarget = "emis::plugin";

struct NamedCommand {
  std::string_view name;
  EmisCommand run;
};

struct NamedDataCommand {
  std::string_view name;
  RequestDecoder decode;
};

constexpr NamedCommand kConnectionCommands[] = {
    {"connect", connect_command},
    {"disconnect", disconnect_command},
    {"get_session", get_session_command},
    {"get_current_patient_id", get_current_patient_id_command},
};

constexpr NamedDataCommand kDataCommands[] = {
    {"get_current_user", get_current_user_request},
    {"get_patient_searches", get_patient_searches_request},
    {"get_booked_patients", get_booked_patients_request},
    {"get_matched_patient", get_matched_patient_request},
    {"get_medical_record", get_medical_record_request},
    {"update_consultation_visibility", update_consultation_visibility_request},
    {"get_attachments", get_attachments_request},
    {"get_consultation", get_consultation_request},
    {"get_base64_attachment_data", get_base64_attachment_data_request},
    {"file_record", file_record_request},
    {"get_appointment_sessions", get_appointment_sessions_request},
    {"get_patient_appointments", get_patient_appointments_request},
    {"get_slots_for_session", get_slots_for_session_request},
    {"cancel_appointment", cancel_appointment_request},
    {"book_appointment", book_appointment_request},
};

shell::Result<> setup(const shell::AppHandle& app) {
  app.manage(std::make_shared<EmisState>());
  TAVIO_INFO(kPluginTarget, "EMIS plugin initialized");
  return {};
}

// Runs on the main thread: the release joins the worker here, bounded, never on an
// asynchronous worker.
void clean_up_at_exit(const shell::AppHandle& app, const EmisCommandContext& context) {
  TAVIO_INFO(kPluginTarget, "App exiting, cleaning up EMIS session");
  auto state = app.try_state<EmisState>();
  if (!state) return;
  auto guard = state->client.try_lock();
  if (!guard) {
    TAVIO_DEBUG(kPluginTarget, "Could not acquire lock during exit — cleanup skipped");
    return;
  }
  auto client = std::exchange(**guard, std::nullopt);
  if (client) release_client_blocking(std::move(*client), context.join_limit);
}

}  // namespace

std::unique_ptr<shell::Plugin> emis_plugin_builder(EmisCommandContext context) {
  CommandContext shared = std::make_shared<const EmisCommandContext>(std::move(context));
  shell::PluginBuilder builder("emis");
  builder.setup(setup);
  for (const auto& command : kConnectionCommands) {
    builder.command(std::string(command.name),
                    shell::async_command([run = command.run, shared](shell::Call call) {
                      return run(std::move(call), shared);
                    }));
  }
  for (const auto& command : kDataCommands) {
    builder.command(std::string(command.name),
                    shell::async_command([decode = command.decode, shared](shell::Call call) {
                      return run_decoded_command(std::move(call), shared, decode);
                    }));
  }
  builder.on_run_event([shared](const shell::AppHandle& app, const shell::RunEvent& event) {
    if (std::holds_alternative<shell::run_events::Exit>(event)) clean_up_at_exit(app, *shared);
  });
  return builder.build();
}

}  // namespace tavio::emis
