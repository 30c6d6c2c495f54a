#include "platform/uia/x11/x11_connection.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tavio::platform::uia::x11 {
namespace {

// Errors arrive on the thread that waits for the reply, which is the thread using the
// connection: each thread keeps its connections' first unread error.
struct OpenConnection {
  Display* display;
  std::optional<std::string> error;
};
thread_local std::vector<OpenConnection> thread_connections;

// Every connection of ours, so an error of one is never passed to the toolkit's handler.
std::mutex all_mutex;
std::set<Display*>& all_connections() {
  static std::set<Display*> connections;
  return connections;
}
std::atomic<XErrorHandler> previous_handler{nullptr};

int record_error(Display* display, XErrorEvent* event) {
  auto mine = std::ranges::find(thread_connections, display, &OpenConnection::display);
  if (mine == thread_connections.end()) {
    {
      std::lock_guard lock(all_mutex);
      if (all_connections().contains(display)) return 0;
    }
    XErrorHandler previous = previous_handler.load();
    return previous != nullptr ? previous(display, event) : 0;
  }
  if (!mine->error) {
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    mine->error = fmt::format("{} (request {}, resource 0x{:x})", text,
                              static_cast<int>(event->request_code), event->resourceid);
  }
  return 0;
}

// The shell's toolkit installs its own handler when it opens its display; ours goes on top
// each time a connection opens and passes foreign errors down.
void install_handler() {
  XErrorHandler before = XSetErrorHandler(record_error);
  if (before != record_error) previous_handler.store(before);
}

}  // namespace

void quiet_errors_of(Display* display) {
  {
    std::lock_guard lock(all_mutex);
    all_connections().insert(display);
  }
  install_handler();
}

void forget_quiet_display(Display* display) {
  XSync(display, False);
  std::lock_guard lock(all_mutex);
  all_connections().erase(display);
}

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
  {
    std::lock_guard lock(all_mutex);
    all_connections().insert(display);
  }
  thread_connections.push_back({display, std::nullopt});
}

Connection::Connection(Connection&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)) {}

Connection::~Connection() {
  if (display_ == nullptr) return;
  XSync(display_, False);
  {
    std::lock_guard lock(all_mutex);
    all_connections().erase(display_);
  }
  // Still this thread's while closing, so an error of the close is kept, not passed on.
  XCloseDisplay(display_);
  std::erase_if(thread_connections,
                [&](const OpenConnection& c) { return c.display == display_; });
}

std::optional<std::string> Connection::sync_error() {
  XSync(display_, False);
  auto mine = std::ranges::find(thread_connections, display_, &OpenConnection::display);
  if (mine == thread_connections.end()) return std::nullopt;
  return std::exchange(mine->error, std::nullopt);
}

}  // namespace tavio::platform::uia::x11
