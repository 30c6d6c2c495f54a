// The system queries and the window chrome commands.

#include <utility>

#include "app/ipc/command_answers.h"
#include "app/ipc/command_args.h"
#include "app/ipc/command_table.h"
#include "app/ipc/system_commands.h"

namespace tavio::app::detail {

namespace {

using boost::asio::awaitable;

constexpr std::string_view kSystem = "System queries";
constexpr std::string_view kChrome = "Window chrome";
// The processor architecture the program is built for, as the page expects to read it.
constexpr std::string_view kArchitecture = "x86_64";

void get_cpu_architecture(shell::Call& call, const AppCommandServices&) {
  std::expected<CpuArchitectureResult, ChainedError> arch(CpuArchitectureResult{std::string(kArchitecture)});
  answer_envelope(call, ipc_response_from_recorder_result(std::move(arch)));
}

void get_keyboard_layout(shell::Call& call, const AppCommandServices& services) {
  if (!services.system) {
    return answer_envelope(call, unavailable_envelope<KeyboardLayoutResult>(kSystem));
  }
  auto layout = services.system->get_keyboard_layout();
  std::expected<KeyboardLayoutResult, ChainedError> result =
      layout ? std::expected<KeyboardLayoutResult, ChainedError>(std::move(*layout))
             : std::unexpected(ChainedError(std::move(layout.error())));
  answer_envelope(call, ipc_response_from_recorder_result(std::move(result)));
}

template <bool (SystemQueries::*Body)(CommandContext)>
void accessibility_answer(shell::Call& call, const AppCommandServices& services) {
  CommandArgs args(call, services.states);
  if (!services.system) return reject(call, unavailable(kSystem));
  call.resolve(((*services.system).*Body)(args.context()));
}

template <bool (WindowChrome::*Body)(CommandContext)>
void window_change(shell::Call& call, const AppCommandServices& services) {
  CommandArgs args(call, services.states);
  if (!services.window_chrome) return reject(call, unavailable(kChrome));
  call.resolve(((*services.window_chrome).*Body)(args.context()));
}

awaitable<void> show_window_system_menu(shell::Call call, ServicesPtr services) {
  CommandArgs args(call, services->states);
  auto ctx = args.context();
  auto labels = args.record<SystemMenuLabels>("labels");
  if (!labels) co_return reject(call, labels.error());
  if (!services->window_chrome) co_return reject(call, unavailable(kChrome));
  auto pending = services->window_chrome->show_window_system_menu(std::move(*labels), std::move(ctx));
  auto answer = answer_outcome(call, std::move(pending));
  co_await std::move(answer);
}

awaitable<void> show_window_snap_overlay(shell::Call call, ServicesPtr services) {
  if (!services->window_chrome) co_return reject(call, unavailable(kChrome));
  auto pending = services->window_chrome->show_window_snap_overlay();
  auto answer = answer_outcome(call, std::move(pending));
  co_await std::move(answer);
}

}  // namespace

void add_system_and_window_commands(CommandTable& t) {
  t.task("show_window_system_menu", &show_window_system_menu);
  t.task("show_window_snap_overlay", &show_window_snap_overlay);
  t.sync("collapse_window", &window_change<&WindowChrome::collapse_window>);
  t.sync("expand_window", &window_change<&WindowChrome::expand_window>);
  t.sync("get_keyboard_layout", &get_keyboard_layout);
  t.sync("get_cpu_architecture", &get_cpu_architecture);
  t.sync("check_accessibility_permission",
         &accessibility_answer<&SystemQueries::check_accessibility_permission>);
  t.sync("request_accessibility_permission",
         &accessibility_answer<&SystemQueries::request_accessibility_permission>);
}

}  // namespace tavio::app::detail
