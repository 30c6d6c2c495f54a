#pragma once
// The crashing side: fatal-signal handlers that hand the crash reporter the signal, the
// thread, its registers and the program counters of its stack, wait (bounded) for the
// reporter to take its snapshot, then let the signal end the process as it would have.

#include <chrono>

namespace tavio::app::crash {

// Installs the handlers (on the calling thread's alternate stack: call it from the main thread).
// Until a reporter socket is set, a fatal signal takes its default action.
void install_crash_handler(std::chrono::milliseconds ack_limit);
// `socket_fd` is connected to the reporter and stays open for the life of the process.
void set_crash_reporter_socket(int socket_fd);

}  // namespace tavio::app::crash
