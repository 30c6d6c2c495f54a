#pragma once
// One Xlib connection for one operation on one thread. Xlib reports protocol errors through a
// process-wide handler whose default ends the process; while a connection is open its errors
// are kept for the calling thread instead, and errors of other connections (the desktop
// shell's own) go on to the handler that was installed before.

#include <X11/Xlib.h>

#include <expected>
#include <optional>
#include <string>

namespace tavio::platform::uia::x11 {

// A long-lived connection opened elsewhere (the dictation desktop port, the clipboard): its
// protocol errors (a window that closed between two requests, say) are dropped instead of
// ending the process; its owner checks its results itself. Call forget before closing it.
void quiet_errors_of(Display* display);
void forget_quiet_display(Display* display);

class Connection {
 public:
  // Fails with the display's name when it cannot be opened.
  static std::expected<Connection, std::string> open();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&&) = delete;
  ~Connection();

  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }

  // Waits until the server has handled every request sent so far; the first protocol error
  // since the last check, if any, as text.
  std::optional<std::string> sync_error();
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

 private:
  explicit Connection(Display* display);
  Display* display_ = nullptr;
};

}  // namespace tavio::platform::uia::x11
