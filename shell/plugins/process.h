#pragma once
// Plugin "process": exit {code} ends the program with that code; restart ends it and starts
// it again with the same arguments. Both go through ExitRequested like any exit.

#include <memory>

#include "shell/plugin.h"

namespace tavio::shell {

std::unique_ptr<Plugin> make_process_plugin();

}  // namespace tavio::shell
