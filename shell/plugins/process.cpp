/*
 * Turns two page commands into an exit or a restart of the app.
 */
#include "shell/plugins/process.h"

namespace tavio::shell {

std::unique_ptr<Plugin> make_process_plugin() {
  return PluginBuilder("process")
      .command("exit",
               [](Call call) {
                 auto code = call.optional_arg<int>("code");
                 // A code that cannot be read is refused and nothing ends; a missing one counts as
                 // 0 below.
                 if (!code) {
                   call.reject(code.error());
                   return;
                 }
                 // The answer goes out before the exit is requested, while the page can still
                 // receive it.
                 call.resolve(nullptr);
                 call.app.exit(code->value_or(0));
               })
      .command("restart",
               [](Call call) {
                 call.resolve(nullptr);
                 call.app.restart();
               })
      .build();
}

}  // namespace tavio::shell
