/*
 * Decodes the `config` argument of a call, runs a check on it through `off_thread` and answers
 * with the check's record as ordered JSON. The two checking commands share `answer_check` and
 * differ only in the log line and the check function they hand it. The table of practice systems
 * takes no argument and is answered directly.
 */
#include "plugins/integrations/gdt/commands/config/config_commands.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "plugins/integrations/common/call_args.h"
#include "plugins/integrations/gdt/api/config/validation.h"
#include "plugins/integrations/gdt/io/off_thread.h"
#include "plugins/integrations/gdt/models/config/gdt_config_json.h"
#include "plugins/integrations/gdt/models/note_records_json.h"

namespace tavio::gdt {
namespace {

constexpr std::string_view kConfigCommandsTarget = "gdt::config";

// An empty result means the call has already been rejected, so the caller must return without
// answering again. Both a missing argument and one that does not decode end this way.
std::optional<GdtConfig> read_config(const shell::Call& call) {
  integrations::CallArgs args(call);
  auto raw = args.value("config");
  if (!raw) {
    call.reject(std::move(raw).error());
    return std::nullopt;
  }
  auto config = gdt_config_from_json(*raw);
  if (!config) {
    call.reject(args.invalid("config", config.error()));
    return std::nullopt;
  }
  return std::move(*config);
}

}  // namespace

std::vector<PvsSystem> pvs_system_list() {
  return {{"CGM ALBIS", "ALBIS01"},
          {"CGM M1 PRO", "M1PRO01"},
          {"Duria", "DURIA01"},
          {"Duria2", "DURIA02"},
          {"Medatixx x.comfort", "XCOMF01"},
          {"Medatixx x.concept", "XCONC01"},
          {"Medatixx x.isynet", "XISYN01"},
          {"Medatixx x.vianova", "XVIAN01"},
          {"Medatixx xentro", "XENTR01"},
          {"Medical Office", "MEDOF01"},
          {"Nephro7", "NEPHR01"},
          {"PegaMed", "PEGAM01"},
          {"T2med", "T2MED01"},
          {"Tomedo", "tomedo"},
          {"TurboMed", "TURBO01"},
          {"Other / Custom", ""}};
}

// Runs `check` (a file-system look at the sent configuration) off the runtime and answers with
// its result record.
template <typename Check>
boost::asio::awaitable<void> answer_check(shell::Call call, std::string_view announcement, Check check) {
  auto config = read_config(call);
  if (!config) co_return;
  TAVIO_INFO(kConfigCommandsTarget, "{}", announcement);
  // The closure owns the configuration and holds its own file-system handle, so the work does not
  // depend on this coroutine's locals.
  auto run = [fs = call.app.try_state<FileSystem>(), config = std::move(*config), check] {
    // The check's record is always wrapped as a value. Findings such as `isValid: false` therefore
    // resolve the call, and the error branch below is left for failures of `off_thread` itself.
    return std::expected<decltype(check(*fs, config)), GdtError>(check(*fs, config));
  };
  auto result = co_await off_thread(std::move(run));
  if (!result) {
    call.reject_ordered(result.error().serialize());
    co_return;
  }
  call.resolve_ordered(to_json(*result));
}

boost::asio::awaitable<void> validate_gdt_config(shell::Call call) {
  // The coroutine is handed back unawaited, so the announcement view must outlive this function. A
  // string literal does; a local string would not.
  return answer_check(std::move(call), "Validating GDT configuration", &validate_gdt_config_values);
}

boost::asio::awaitable<void> test_gdt_connection(shell::Call call) {
  return answer_check(std::move(call), "Testing GDT connection", &run_connection_test);
}

void get_pvs_systems(shell::Call call) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  // Rows go out in table order, and the ordered JSON type keeps `name` ahead of `gdtId`.
  for (const auto& system : pvs_system_list())
    out.push_back(nlohmann::ordered_json{{"name", system.name}, {"gdtId", system.gdtId}});
  call.resolve_ordered(out);
}

}  // namespace tavio::gdt
