/*
 * Lets pages open web, mail and telephone addresses through xdg-open and refuses the commands that
 * would run or control programs. A script in the pages turns clicks on links meant for a new
 * window into the open command. That command checks the address and hands the run to the blocking
 * pool, where its outcome becomes the page's answer.
 */
#include "shell/plugins/shell_open.h"

#include <fmt/format.h>

#include <chrono>

#include "shell/blocking_command.h"

namespace tavio::shell {
namespace {

using nlohmann::json;

// Limits how long one open may occupy the blocking pool.
constexpr auto kShellOpenDeadline = std::chrono::seconds(10);

// Listens in the capture phase, before handlers on the link itself. closest also finds the link
// when the click lands on an element inside it; other links keep their normal behaviour.
constexpr std::string_view kShellOpenPageScript = R"js((function () {
  document.addEventListener('click', function (e) {
    var a = e.target && e.target.closest ? e.target.closest('a[target="_blank"]') : null;
    if (!a || !/^(https?:|mailto:|tel:)/i.test(a.href)) return;
    e.preventDefault();
    window.__TAVIO__.invoke('plugin:shell|open', { path: a.href });
  }, true);
})();)js";

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Only s is folded to lower case, so prefix must be given in lower case.
bool starts_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_openable_address(std::string_view address) {
  // A scheme we hand to a browser or mail program, followed by a word character and more;
  // never a path or a file: URL, which xdg-open would run or open with any program.
  for (std::string_view prefix : {"https://", "http://", "mailto:", "tel:"}) {
    if (!starts_ci(address, prefix)) continue;
    auto rest = address.substr(prefix.size());
    if (rest.size() < 2 || !word_char(rest.front())) return false;
    for (char c : address) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    return true;
  }
  return false;
}

std::unique_ptr<Plugin> make_shell_plugin(std::shared_ptr<ProcessLauncher> launcher) {
  if (!launcher) launcher = system_launcher();
  auto never = [](Call call) { call.reject("Program not allowed on the configured shell scope"); };
  return PluginBuilder("shell")
      .command(
          "open",
          [launcher](Call call) {
            auto path = call.arg<std::string>("path");
            if (!path) return (void)call.reject(path.error());
            auto with = call.optional_arg<std::string>("with");
            if (!with) return (void)call.reject(with.error());
            // The mere presence of "with" is refused, whatever it names.
            if (*with)
              return (void)call.reject("choosing the program that opens an address is not allowed");
            if (!is_openable_address(*path)) {
              return (void)call.reject("only web and mail addresses can be opened");
            }
            // The work runs apart from this handler, so it holds its own copies of the launcher
            // pointer and the address.
            answer_from_blocking_pool(
                std::move(call), [launcher, address = *path]() -> std::expected<InvokeBody, json> {
                  auto ran = launcher->run({"xdg-open", address}, kShellOpenDeadline);
                  if (!ran) return std::unexpected(json(ran.error().message()));
                  // Comes before the exit code, which says nothing useful about a run that was cut
                  // off.
                  if (ran->timed_out)
                    return std::unexpected(json("xdg-open did not finish in time"));
                  if (ran->exit_code != 0) {
                    return std::unexpected(
                        json(fmt::format("xdg-open failed with code {}", ran->exit_code)));
                  }
                  return InvokeBody{json()};
                });
          })
      .command("execute", never)
      .command("spawn", never)
      .command("stdin_write", never)
      .command("kill", never)
      .page_script(std::string(kShellOpenPageScript))
      .build();
}

}  // namespace tavio::shell
