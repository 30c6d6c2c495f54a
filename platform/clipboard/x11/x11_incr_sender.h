#pragma once
// The owner's side of INCR transfers: a form larger than one request goes to its requestor in
// chunks, the next once the requestor deleted the last, and a requestor that stopped taking them
// is given up. Used on the owner's serving thread only.

#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <vector>

namespace tavio::platform::clipboard::x11 {

class IncrSender {
 public:
  explicit IncrSender(Display* display) : display_(display) {}

  // Announces the transfer of `bytes` (8-bit units) as `type` into `property` of `requestor`.
  // `text_fetch`: the transfer of the dictated text, whose end counts as a fetch.
  void start(Window requestor, Atom property, Atom type, std::string bytes, bool text_fetch);
  // The requestor deleted `property`: the next chunk goes. True when that ended a transfer of
  // the dictated text.
  bool on_deleted(Window requestor, Atom property);
  void on_destroyed(Window requestor);
  // Gives up the transfers whose requestor took no chunk for a while.
  void drop_idle();

 private:
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    std::string bytes;
    std::size_t sent = 0;
    bool finished = false;  // the closing empty chunk is out
    bool text_fetch = false;
    std::chrono::steady_clock::time_point last_step;
  };
  void end(std::vector<Transfer>::iterator it);

  Display* display_;
  std::vector<Transfer> transfers_;
};

}  // namespace tavio::platform::clipboard::x11
