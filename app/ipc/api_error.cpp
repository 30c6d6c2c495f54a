#include "app/ipc/api_error.h"

#include <fmt/format.h>

#include <cerrno>

#include "base/quoted_text.h"

namespace tavio::app {

namespace {

// The em dash is part of the text the engine's logs and reports carry.
constexpr std::string_view kUnauthorizedText = "Unauthorized (401) \u2014 token may be expired";

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::string display_network(const ApiError::Network& e) { return "Network error: " + e.text; }
std::string display_server(const ApiError::ServerError& e) {
  return fmt::format("Server error ({}): {}", e.status, e.body);
}

}  // namespace

std::string_view io_error_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::not_found: return "NotFound";
    case IoErrorKind::permission_denied: return "PermissionDenied";
    case IoErrorKind::connection_refused: return "ConnectionRefused";
    case IoErrorKind::connection_reset: return "ConnectionReset";
    case IoErrorKind::connection_aborted: return "ConnectionAborted";
    case IoErrorKind::not_connected: return "NotConnected";
    case IoErrorKind::addr_in_use: return "AddrInUse";
    case IoErrorKind::addr_not_available: return "AddrNotAvailable";
    case IoErrorKind::broken_pipe: return "BrokenPipe";
    case IoErrorKind::already_exists: return "AlreadyExists";
    case IoErrorKind::would_block: return "WouldBlock";
    case IoErrorKind::invalid_input: return "InvalidInput";
    case IoErrorKind::invalid_data: return "InvalidData";
    case IoErrorKind::timed_out: return "TimedOut";
    case IoErrorKind::write_zero: return "WriteZero";
    case IoErrorKind::interrupted: return "Interrupted";
    case IoErrorKind::unsupported: return "Unsupported";
    case IoErrorKind::unexpected_eof: return "UnexpectedEof";
    case IoErrorKind::out_of_memory: return "OutOfMemory";
    case IoErrorKind::other: return "Other";
  }
  return "Other";
}

IoErrorKind io_error_kind_from(std::error_code code) {
  if (code.category() != std::generic_category() && code.category() != std::system_category()) {
    return IoErrorKind::other;
  }
  switch (code.value()) {
    case ENOENT: return IoErrorKind::not_found;
    case EACCES:
    case EPERM: return IoErrorKind::permission_denied;
    case ECONNREFUSED: return IoErrorKind::connection_refused;
    case ECONNRESET: return IoErrorKind::connection_reset;
    case ECONNABORTED: return IoErrorKind::connection_aborted;
    case ENOTCONN: return IoErrorKind::not_connected;
    case EADDRINUSE: return IoErrorKind::addr_in_use;
    case EADDRNOTAVAIL: return IoErrorKind::addr_not_available;
    case EPIPE: return IoErrorKind::broken_pipe;
    case EEXIST: return IoErrorKind::already_exists;
    case EAGAIN: return IoErrorKind::would_block;
    case EINVAL: return IoErrorKind::invalid_input;
    case ETIMEDOUT: return IoErrorKind::timed_out;
    case EINTR: return IoErrorKind::interrupted;
    case ENOSYS:
    case EOPNOTSUPP: return IoErrorKind::unsupported;
    case ENOMEM: return IoErrorKind::out_of_memory;
    default: return IoErrorKind::other;
  }
}

std::string ApiError::display() const {
  return std::visit(
      Overloaded{
          [](const Network& e) { return display_network(e); },
          [](const Unauthorized&) { return std::string(kUnauthorizedText); },
          [](const ServerError& e) { return display_server(e); },
          [](const ParseError& e) { return "Parse error: " + e.text; },
          [](const Io& e) {
            return fmt::format("IO error ({}): {}", io_error_kind_name(e.kind), e.message);
          },
          [](const TranscriptionFailed& e) { return "Transcription failed: " + e.message; },
      },
      variant_);
}

std::string ApiError::diagnostic() const {
  return std::visit(
      Overloaded{
          [](const Network& e) { return "Network(" + quoted_text(e.text) + ")"; },
          [](const Unauthorized&) { return std::string("Unauthorized"); },
          [](const ServerError& e) {
            return fmt::format("ServerError {{ status: {}, body: {} }}", e.status, quoted_text(e.body));
          },
          [](const ParseError& e) { return "ParseError(" + quoted_text(e.text) + ")"; },
          [](const Io& e) {
            return fmt::format("Io {{ kind: {}, message: {} }}", io_error_kind_name(e.kind),
                               quoted_text(e.message));
          },
          [](const TranscriptionFailed& e) {
            return fmt::format("TranscriptionFailed {{ message: {} }}", quoted_text(e.message));
          },
      },
      variant_);
}

std::string ApiErrorShort::display() const {
  return std::visit(Overloaded{
                        [](const Network& e) { return display_network(e); },
                        [](const Unauthorized&) { return std::string(kUnauthorizedText); },
                        [](const ServerError& e) { return display_server(e); },
                    },
                    variant_);
}

}  // namespace tavio::app
