#include "platform/uia/x11/x11_connection.h"

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

namespace tavio::platform::uia::x11 {
namespace {

thread_local Display* current_display = nullptr;
thread_local std::optional<std::string> pending_error;
// Written only while the handler is being installed (see install_handler); read by the handler.
XErrorHandler previous_handler = nullptr;

int record_error(Display* display, XErrorEvent* event) {
  if (display != current_display) {
    return previous_handler != nullptr ? previous_handler(display, event) : 0;
  }
  if (!pending_error) {
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    pending_error = fmt::format("{} (request {}, resource 0x{:x})", text,
                                static_cast<int>(event->request_code), event->resourceid);
  }
  return 0;
}

// The shell's toolkit installs its own handler when it opens its display; ours goes on top
// each time a connection opens and passes foreign errors down.
void install_handler() {
  XErrorHandler before = XSetErrorHandler(record_error);
  if (before != record_error) previous_handler = before;
}

}  // namespace

std::expected<Connection, std::string> Connection::open() {
  static const bool threads = XInitThreads() != 0;
  (void)threads;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    const char* name = std::getenv("DISPLAY");
    return std::unexpected(fmt::format("cannot open display \"{}\"", name ? name : ""));
  }
  install_handler();
  return Connection(display);
}

Connection::Connection(Display* display) : display_(display) {
  current_display = display;
  pending_error.reset();
}

Connection::Connection(Connection&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)) {}

Connection::~Connection() {
  if (display_ == nullptr) return;
  XSync(display_, False);
  if (current_display == display_) current_display = nullptr;
  pending_error.reset();
  XCloseDisplay(display_);
}

std::optional<std::string> Connection::sync_error() {
  XSync(display_, False);
  return std::exchange(pending_error, std::nullopt);
}

}  // namespace tavio::platform::uia::x11
