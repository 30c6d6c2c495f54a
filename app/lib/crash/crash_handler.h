#pragma once
// The crashing side: fatal-signal handlers that hand the crash reporter the signal, the
// thread, its registers and the program counters of its stack, wait (bounded) for the
// reporter to take its snapshot, then let the signal end the process as it would have.

#include <chrono>

namespace tavio::app::crash {

// `socket_fd` is connected to the reporter and stays open for the life of the process.
void install_crash_handler(int socket_fd, std::chrono::milliseconds ack_limit);

}  // namespace tavio::app::crash
