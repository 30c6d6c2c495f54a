#pragma once

namespace tavio::testing {

// A loopback TCP port nobody listens on right now (0 when none could be had). Another process
// may take it before the caller binds it; tests use it for servers they start at once.
int free_loopback_port();

}  // namespace tavio::testing
