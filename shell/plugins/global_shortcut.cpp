/*
 * Builds a plugin of fixed answers: the query and the removals resolve at once, while both
 * registering commands share one handler that rejects, so a page learns that its shortcut was not
 * taken.
 */
#include "shell/plugins/global_shortcut.h"

namespace tavio::shell {

std::unique_ptr<Plugin> make_global_shortcut_plugin() {
  auto refuse = [](Call call) { call.reject("global shortcuts are not supported by this shell"); };
  return PluginBuilder("global-shortcut")
      .command("is_registered", [](Call call) { call.resolve(false); })
      .command("unregister", [](Call call) { call.resolve(nullptr); })
      .command("unregister_all", [](Call call) { call.resolve(nullptr); })
      .command("register", refuse)
      .command("register_all", refuse)
      .build();
}

}  // namespace tavio::shell
