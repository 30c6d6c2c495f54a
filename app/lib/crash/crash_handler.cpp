#include "app/lib/crash/crash_handler.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "app/lib/crash/crash_message.h"

namespace tavio::app::crash {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

// Set once by the thread that connects to the reporter, read by the signal handler.
std::atomic<int> reporter_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);
int ack_limit_ms = 5000;
std::atomic<bool> handling{false};

bool write_all(int fd, const void* data, std::size_t size) {
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void fill_registers(CrashMessage& message, void* context) {
  if (context == nullptr) return;
#if defined(__x86_64__)
  auto* uc = static_cast<ucontext_t*>(context);
  for (std::size_t i = 0; i < kRegisterCount && i < NGREG; ++i) {
    message.registers[i] = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[i]);
  }
  message.stack_pointer = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  auto* uc = static_cast<ucontext_t*>(context);
  for (std::size_t i = 0; i < kRegisterCount; ++i) message.registers[i] = uc->uc_mcontext.regs[i];
  message.stack_pointer = uc->uc_mcontext.sp;
#endif
}

// The compiler's own unwinder walks the stack, through the signal frame, from the frame tables
// every object carries. A second unwinder library in the process would take over the symbols
// C++ exceptions unwind with, and make every throw dearer.
struct FrameSink {
  std::uint64_t* frames;
  std::uint32_t count = 0;
};

_Unwind_Reason_Code take_frame(_Unwind_Context* context, void* arg) {
  auto* sink = static_cast<FrameSink*>(arg);
  if (sink->count >= kMaxFrames) return _URC_END_OF_STACK;
  const auto ip = _Unwind_GetIP(context);
  if (ip == 0) return _URC_END_OF_STACK;
  sink->frames[sink->count++] = static_cast<std::uint64_t>(ip);
  return _URC_NO_REASON;
}

std::uint32_t capture_frames(std::uint64_t* frames) {
  FrameSink sink{frames};
  _Unwind_Backtrace(&take_frame, &sink);
  return sink.count;
}

void on_fatal_signal(int signal, siginfo_t* info, void* context) {
  // A second fault (in this handler or another thread) goes straight to the default action.
  int reporter = reporter_fd.load();
  if (!handling.exchange(true) && reporter >= 0) {
    CrashMessage message;
    message.signal = signal;
    message.code = info != nullptr ? info->si_code : 0;
    message.fault_address = info != nullptr ? reinterpret_cast<std::uint64_t>(info->si_addr) : 0;
    message.pid = static_cast<std::int32_t>(::getpid());
    message.tid = static_cast<std::int32_t>(::syscall(SYS_gettid));
    fill_registers(message, context);
    message.frame_count = capture_frames(message.frames);
    if (write_all(reporter, &message, sizeof message)) {
      // The reporter reads our memory map and stack while we wait here.
      pollfd fd{reporter, POLLIN, 0};
      if (::poll(&fd, 1, ack_limit_ms) > 0) {
        char ack = 0;
        (void)!::read(reporter, &ack, 1);
      }
    }
  }
  ::signal(signal, SIG_DFL);
  // Synchronous faults recur when the handler returns; raised ones are raised again.
  if (info == nullptr || info->si_code <= 0) ::raise(signal);
}

}  // namespace

void set_crash_reporter_socket(int socket_fd) { reporter_fd.store(socket_fd); }

void install_crash_handler(std::chrono::milliseconds ack_limit) {
  ack_limit_ms = static_cast<int>(ack_limit.count());
  // The unwinder sets up its tables on first use: not inside a signal handler.
  std::uint64_t warm_up[kMaxFrames];
  (void)capture_frames(warm_up);
  // The handler must run even when the crash is a stack overflow.
  static char alternate_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alternate_stack;
  ss.ss_size = sizeof alternate_stack;
  ::sigaltstack(&ss, nullptr);
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int s : kFatalSignals) ::sigaction(s, &action, nullptr);
}

}  // namespace tavio::app::crash
