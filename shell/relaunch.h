#pragma once

namespace tavio::shell {

// Starts this executable again with the arguments it was started with, without waiting for
// it. Used by restart() once the loop has ended.
void relaunch_self();

}  // namespace tavio::shell
