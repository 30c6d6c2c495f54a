#include "app/lib/setup.h"

#include "app/quorvelle/auto_bulk_sync/auto_bulk_sync_setup.h"
#include "app/quorvelle/auto_session/recording_watcher.h"
#include "app/quorvelle/bulk_start/credential_store_kept_keys.h"
#include "app/quorvelle/integration_state.h"
#include "app/quorvelle/storage/sync_store_startup.h"
#include "app/quorvelle/transfer_wifi/wifi_link_setup.h"
#include "app/session/audio_handoff.h"
#include "app/utils/deep_link_router.h"
#include "app/utils/main_window_state.h"
#include "base/log.h"
#include "shell/plugins/deep_link.h"
#include "shell/window.h"

namespace tavio::app {
namespace {

AuthDeepLinkHandler sign_in_for(const LaunchHandlers& handlers, const shell::AppHandle& app) {
  if (!handlers.sign_in) return {};
  return [sign_in = handlers.sign_in, app](const std::string& url) { return sign_in(app, url); };
}

GdtLaunchHandler gdt_launch_for(const LaunchHandlers& handlers, const shell::AppHandle& app) {
  if (!handlers.gdt_launch) return {};
  return [gdt = handlers.gdt_launch, app](const std::vector<std::string>& args) {
    return gdt(app, args);
  };
}

void set_up_main_window(const shell::AppHandle& app) {
  auto main = app.get_window("main");
  if (!main) {
    TAVIO_ERROR("app", "Main window not found during setup");
    return;
  }
  restore_window_state(app, *main);
  // The hidden auxiliary windows must not keep the program alive: closing the main window
  // ends it, by the path a user's close takes, so plugins' exit hooks see a user's exit.
  (void)main->on_window_event([app](const shell::WindowEvent& event) {
    if (std::holds_alternative<shell::window_events::Destroyed>(event)) app.exit_as_closed();
  });
}

void route_current_links(const shell::AppHandle& app, const AuthDeepLinkHandler& sign_in) {
  auto deep_links = app.try_state<shell::DeepLinks>();
  if (!deep_links) return;
  auto urls = deep_links->current();
  if (!urls) return;
  TAVIO_INFO("app", "[deep_link] get_current() returned {} URLs", urls->size());
  // The query of a sign-in callback holds the sign-in code.
  for (const auto& url : *urls)
    TAVIO_INFO("app", "[deep_link] get_current URL: {}", loggable_url(url));
  route_launch_links(*urls, sign_in);
}

}  // namespace

void setup_app(const SetupOptions& options, const shell::AppHandle& app) {
  if (options.debug) TAVIO_INFO("app", "Trace-level logging enabled");

  set_up_main_window(app);

  if (auto gdt = gdt_launch_for(options.handlers, app); gdt && gdt(options.launch_args)) {
    TAVIO_INFO("app", "Initial launch: GDT file processed");
  }

  auto sign_in = sign_in_for(options.handlers, app);
  route_current_links(app, sign_in);
  (void)app.listen(shell::kNewUrlEvent, [sign_in](const shell::Event& event) {
    on_deep_link_urls(event.payload.dump(), sign_in);
  });

  quorvelle::set_up_sync_store(app);
  quorvelle::set_up_kept_keys(app);
  set_up_wifi_link_record(app);

  wire_device_audio_handoff(app);

  // The two device automations, each only where its state was registered.
  if (auto auto_session = app.try_state<AutoSessionManager>()) {
    quorvelle::set_up_auto_session(std::move(auto_session), app);
  }
  if (auto manager = app.try_state<AutoBulkSyncManager>()) {
    quorvelle::setup_auto_bulk_sync(std::move(manager), app);
  }
}

void handle_second_launch(const LaunchHandlers& handlers, const shell::AppHandle& app,
                          const std::vector<std::string>& args) {
  on_second_instance(app, args, gdt_launch_for(handlers, app));
}

}  // namespace tavio::app
