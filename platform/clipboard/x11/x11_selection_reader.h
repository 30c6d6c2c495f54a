#pragma once
// Reading every form the CLIPBOARD selection's owner offers, on a connection of the caller's: each
// conversion on a window of its own, INCR answers followed chunk by chunk. Bounded in forms, bytes
// and time by what real clipboards hold (a 4K image copied from a GTK program: 18 targets, three
// 25 MB bitmaps, 91 MB and 3.7 s in all); a form past a bound, or one the owner would not give, is
// named in `dropped`, and the forms read are kept.

#include <X11/Xlib.h>

#include <chrono>
#include <cstddef>

#include "platform/clipboard/clipboard.h"
#include "platform/clipboard/x11/x11_atoms.h"

namespace tavio::platform::clipboard::x11 {

struct ReadBounds {
  std::size_t forms = 256;
  std::size_t bytes = 256u << 20;
  std::chrono::milliseconds time{8000};
};

ClipboardContent read_selection_owner(Display* d, const Atoms& atoms,
                                      const ReadBounds& bounds = {});

}  // namespace tavio::platform::clipboard::x11
