/*
 * Assembles the "gdt" shell plugin: the builder binds command names to handlers, a set-up step
 * fills the application's managed state, and a run-event hook opens patient delivery when the main
 * page has loaded. The commands that load and save the configuration are written here, the others
 * come from the command headers. Both look up the store that set-up registered, so set-up has to
 * come first. Their store calls run through off_thread and are awaited, and failures end in one
 * shared rejection path.
 */
#include "plugins/integrations/gdt/lib/gdt_plugin.h"

#include <fmt/format.h>

#include <string_view>

#include "base/log.h"
#include "plugins/integrations/common/call_args.h"
#include "plugins/integrations/gdt/api/config/config_store.h"
#include "plugins/integrations/gdt/api/watcher/patient_delivery.h"
#include "plugins/integrations/gdt/commands/config/config_commands.h"
#include "plugins/integrations/gdt/commands/launch/launch_handling.h"
#include "plugins/integrations/gdt/commands/note/send_note.h"
#include "plugins/integrations/gdt/commands/pdf/file_commands.h"
#include "plugins/integrations/gdt/commands/pdf/pdf_commands.h"
#include "plugins/integrations/gdt/commands/pdf/preview_commands.h"
#include "plugins/integrations/gdt/commands/test/sample_file.h"
#include "plugins/integrations/gdt/commands/watcher/watcher_commands.h"
#include "plugins/integrations/gdt/io/off_thread.h"
#include "plugins/integrations/gdt/lib/watcher_state.h"
#include "plugins/integrations/gdt/models/config/gdt_config_json.h"
#include "shell/async_command.h"
#include "shell/path_resolver.h"

namespace tavio::gdt {
namespace {

constexpr std::string_view kPluginTarget = "gdt::plugin";
constexpr std::string_view kConfigTarget = "gdt::config";


// Yields a store only after setup() has managed one; the two commands below rely on that order and
// use the pointer directly.
std::shared_ptr<GdtConfigStore> config_store(const shell::Call& call) {
  return call.app.try_state<GdtConfigStore>();
}

// A store failure: logged with the store's text, answered as Internal with the command's.
void reject_store_failure(const shell::Call& call, const GdtError& error, std::string_view verb) {
  // Rendered once so that log line and answer carry the same text. The verb has to fit both
  // sentences: "load" gives "Failed to load GDT config: ..." in the log and "Failed to load
  // configuration: ..." in the answer.
  const std::string text = error.display();
  TAVIO_ERROR(kConfigTarget, "Failed to {} GDT config: {}", verb, text);
  call.reject_ordered(
      GdtError(GdtError::Internal{fmt::format("Failed to {} configuration: {}", verb, text)})
          .serialize());
}

boost::asio::awaitable<void> get_gdt_config(shell::Call call) {
  TAVIO_INFO(kConfigTarget, "Loading GDT configuration");
  auto store = config_store(call);
  // The closure holds its own shared pointer, so the store outlives the load wherever that runs.
  auto load = [store] { return store->load(); };
  auto config = co_await off_thread(std::move(load));
  if (!config) {
    reject_store_failure(call, config.error(), "load");
    co_return;
  }
  call.resolve_ordered(to_json(*config));
}

// Two kinds of failure leave by different ways: an unusable argument is rejected before anything
// is logged or stored, a store failure goes through reject_store_failure. Success answers null.
boost::asio::awaitable<void> save_gdt_config(shell::Call call) {
  integrations::CallArgs args(call);
  auto raw = args.value("config");
  if (!raw) {
    call.reject(std::move(raw).error());
    co_return;
  }
  auto config = gdt_config_from_json(*raw);
  if (!config) {
    call.reject(args.invalid("config", config.error()));
    co_return;
  }
  TAVIO_INFO(kConfigTarget, "Saving GDT configuration");
  auto store = config_store(call);
  // The record is moved into the closure, which then owns all that the save needs; `config` is not
  // to be read after this line.
  auto save = [store, record = std::move(*config)] { return store->save(record); };
  auto saved = co_await off_thread(std::move(save));
  if (!saved) {
    reject_store_failure(call, saved.error(), "save");
    co_return;
  }
  call.resolve(nullptr);
}

shell::Result<> setup(const shell::AppHandle& app, const std::shared_ptr<FileSystem>& fs,
                      const GdtPdfServices& pdf) {
  // State is managed before the watcher starts, because auto_start_watcher gets nothing but the
  // application handle and has to find the rest through it.
  app.manage(std::make_shared<GdtWatcherState>());
  app.manage(fs);
  app.manage(std::make_shared<GdtPdfServices>(pdf));
  // The handle in the state does not keep the application alive (it is a weak reference).
  auto emit = [app](const nlohmann::ordered_json& patient) -> std::expected<void, std::string> {
    // Converting to plain json gives up the insertion order: nlohmann::json keeps object keys
    // sorted.
    auto sent = app.emit(kPatientReceivedEvent, nlohmann::json(patient));
    if (!sent) return std::unexpected(sent.error().message());
    return {};
  };
  app.manage(std::make_shared<PatientDelivery>(std::move(emit)));
  // The folder is resolved inside the callable, so each call looks it up anew. A failed lookup
  // becomes nullopt and its error text is dropped.
  auto roaming = [paths = app.path()]() -> std::optional<std::filesystem::path> {
    auto folder = paths.resolve(shell::BaseDirectory::data);
    if (!folder) return std::nullopt;
    return *folder;
  };
  app.manage(std::make_shared<GdtConfigStore>(fs, std::move(roaming), app.runtime().clock()));
  TAVIO_INFO(kPluginTarget, "GDT plugin initialized");
  auto_start_watcher(app);
  return {};
}

}  // namespace

std::unique_ptr<shell::Plugin> gdt_plugin_builder(GdtPluginOptions options) {
  shell::PluginBuilder builder("gdt");
  // The closure owns the moved options; setup() sees them by const reference and copies what it
  // puts into the managed state.
  builder.setup([fs = std::move(options.fs), pdf = std::move(options.pdf)](
                    const shell::AppHandle& app) { return setup(app, fs, pdf); });
  builder.command("get_gdt_config", shell::async_command(get_gdt_config));
  builder.command("save_gdt_config", shell::async_command(save_gdt_config));
  builder.command("validate_gdt_config", shell::async_command(validate_gdt_config));
  builder.command("test_gdt_connection", shell::async_command(test_gdt_connection));
  // Registered directly, without the async_command wrapper that the other commands get.
  builder.command("get_pvs_systems", get_pvs_systems);
  builder.command("generate_sample_gdt_file", shell::async_command(generate_sample_gdt_file));
  builder.command("start_gdt_watcher", shell::async_command(start_gdt_watcher));
  builder.command("stop_gdt_watcher", shell::async_command(stop_gdt_watcher));
  builder.command("get_gdt_watcher_status", shell::async_command(get_gdt_watcher_status));
  builder.command("handle_gdt_launch", shell::async_command(handle_gdt_launch));
  builder.command("send_note_to_pvs", shell::async_command(send_note_to_pvs));
  builder.command("send_note_to_pvs_with_patient",
                  shell::async_command(send_note_to_pvs_with_patient));
  builder.on_run_event([](const shell::AppHandle& app, const shell::RunEvent& event) {
    const auto* loaded = std::get_if<shell::run_events::PageLoaded>(&event);
    // Other events, other windows and unfinished loads are passed over. Each finished load of
    // "main" reaches open(), so a reload calls it again.
    if (loaded == nullptr || loaded->label != "main" ||
        loaded->load.phase != shell::PageLoad::Phase::finished)
      return;
    if (auto delivery = app.try_state<PatientDelivery>()) delivery->open();
  });
  builder.command("generate_gdt_pdf", shell::async_command(generate_gdt_pdf));
  builder.command("generate_gdt_pdf_to_folder", shell::async_command(generate_gdt_pdf_to_folder));
  builder.command("generate_gdt_pdf_preview", shell::async_command(generate_gdt_pdf_preview));
  builder.command("generate_pdf_preview", shell::async_command(generate_pdf_preview));
  builder.command("cleanup_gdt_pdf_previews", shell::async_command(cleanup_gdt_pdf_previews));
  builder.command("validate_gdt_logo", shell::async_command(validate_gdt_logo));
  builder.command("open_file", shell::async_command(open_file));
  return builder.build();
}

}  // namespace tavio::gdt
