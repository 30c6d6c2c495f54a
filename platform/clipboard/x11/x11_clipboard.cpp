#include "platform/clipboard/x11/x11_clipboard.h"

#include "platform/uia/x11/x11_connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/utf8.h"

namespace tavio::platform::clipboard {
namespace {

constexpr auto kReadWait = std::chrono::milliseconds(500);
// An INCR transfer whose reader stopped taking chunks is given up after this long.
constexpr auto kTransferIdle = std::chrono::seconds(5);
constexpr std::size_t kIncrChunk = 64u << 10;

struct Atoms {
  Atom clipboard, targets, utf8, text, plain_utf8, incr, property;
  explicit Atoms(Display* d)
      : clipboard(XInternAtom(d, "CLIPBOARD", False)),
        targets(XInternAtom(d, "TARGETS", False)),
        utf8(XInternAtom(d, "UTF8_STRING", False)),
        text(XInternAtom(d, "TEXT", False)),
        plain_utf8(XInternAtom(d, "text/plain;charset=utf-8", False)),
        incr(XInternAtom(d, "INCR", False)),
        property(XInternAtom(d, "TAVIO_CLIPBOARD", False)) {}
  bool is_text(Atom a) const { return a == utf8 || a == XA_STRING || a == text || a == plain_utf8; }
};

// Larger texts than this are not read: a clipboard of this size is no dictation's concern.
constexpr std::size_t kMaxReadBytes = 64u << 20;

struct Property {
  Atom type = None;
  std::string bytes;
};

// Reads and deletes `property` of `window` (deleting it is what asks an INCR owner for more).
std::optional<Property> take_property(Display* d, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, window, property, 0, kMaxReadBytes / 4, True, AnyPropertyType, &type,
                         &format, &items, &after, &data) != Success) {
    return std::nullopt;
  }
  Property out;
  out.type = type;
  if (data) {
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    out.bytes.assign(reinterpret_cast<const char*>(data), items * unit);
    XFree(data);
  }
  return out;
}

// Waits up to `deadline` for an event of `type` on `window` that `accept` takes.
template <class Accept>
std::optional<XEvent> wait_event(Display* d, Window window, int type,
                                 std::chrono::steady_clock::time_point deadline, Accept accept) {
  XEvent event;
  for (;;) {
    while (XCheckTypedWindowEvent(d, window, type, &event)) {
      if (accept(event)) return event;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::milliseconds(0)) return std::nullopt;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1);
    XPending(d);
  }
}

// Converts the clipboard to `target` on `window` (which selects PropertyChangeMask) and returns
// the property's type and bytes; an INCR answer is followed chunk by chunk to its end.
std::optional<Property> convert(Display* d, Window window, const Atoms& atoms, Atom target) {
  XConvertSelection(d, atoms.clipboard, target, atoms.property, window, CurrentTime);
  XFlush(d);
  auto notify = wait_event(d, window, SelectionNotify, std::chrono::steady_clock::now() + kReadWait,
                           [&](const XEvent& e) { return e.xselection.selection == atoms.clipboard; });
  if (!notify || notify->xselection.property == None) return std::nullopt;
  auto first = take_property(d, window, atoms.property);
  if (!first || first->type != atoms.incr) return first;
  // Each chunk comes as a new value of the property once the last one was deleted; an empty one
  // ends the transfer. An owner that stops sending for longer than the read wait ends it too.
  Property whole;
  for (;;) {
    auto next = wait_event(d, window, PropertyNotify, std::chrono::steady_clock::now() + kReadWait,
                           [&](const XEvent& e) {
                             return e.xproperty.atom == atoms.property &&
                                    e.xproperty.state == PropertyNewValue;
                           });
    if (!next) return std::nullopt;
    auto chunk = take_property(d, window, atoms.property);
    if (!chunk) return std::nullopt;
    // The INCR property's own creation is also a new value, already read: nothing is there.
    if (chunk->type == None) continue;
    if (chunk->bytes.empty()) return whole;
    whole.type = chunk->type;
    if (whole.bytes.size() + chunk->bytes.size() > kMaxReadBytes) return std::nullopt;
    whole.bytes += chunk->bytes;
  }
}

// XA_STRING is Latin-1: what it cannot hold becomes '?'.
std::string latin1_of(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto sequence = tavio::utf8::sequence_at(utf8, i);
    i += sequence.length;
    out += sequence.valid && sequence.code_point <= 0xFF ? static_cast<char>(sequence.code_point)
                                                         : '?';
  }
  return out;
}

class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard(Display* display, std::string display_name)
      : display_(display), display_name_(std::move(display_name)), atoms_(display) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XFlush(display_);
    server_ = std::thread([this] { serve(); });
  }
  ~X11Clipboard() override {
    stop_ = true;
    server_.join();
    XDestroyWindow(display_, window_);
    uia::x11::forget_quiet_display(display_);
    XCloseDisplay(display_);
  }

  std::expected<ClipboardContent, ClipboardError> read() override {
    {
      std::lock_guard lock(mutex_);
      if (owned_) return ClipboardContent{owned_text_, false};
    }
    Display* d = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
    if (!d) return std::unexpected(ClipboardError{false, "Cannot open the X display"});
    // The owner of the clipboard can go away mid-transfer: not a reason to end the program.
    uia::x11::quiet_errors_of(d);
    Atoms atoms(d);
    ClipboardContent content;
    if (XGetSelectionOwner(d, atoms.clipboard) != None) {
      Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
      XSelectInput(d, w, PropertyChangeMask);
      bool offers_text = false;
      bool offers_other = false;
      if (auto targets = convert(d, w, atoms, atoms.targets); targets && targets->type == XA_ATOM) {
        const auto* list = reinterpret_cast<const long*>(targets->bytes.data());
        for (std::size_t i = 0; i < targets->bytes.size() / sizeof(long); ++i) {
          const auto a = static_cast<Atom>(list[i]);
          if (atoms.is_text(a)) {
            offers_text = true;
          } else if (a != atoms.targets && a != XInternAtom(d, "TIMESTAMP", False) &&
                     a != XInternAtom(d, "MULTIPLE", False) &&
                     a != XInternAtom(d, "SAVE_TARGETS", False)) {
            offers_other = true;
          }
        }
      }
      if (offers_text) {
        auto text = convert(d, w, atoms, atoms.utf8);
        if (text) content.text = std::move(text->bytes);
      }
      content.other_formats = offers_other || (offers_text && !content.text);
      XDestroyWindow(d, w);
    }
    uia::x11::forget_quiet_display(d);
    XCloseDisplay(d);
    return content;
  }

  std::expected<void, ClipboardError> write_text(const std::string& text) override {
    std::lock_guard lock(mutex_);
    owned_text_ = text;
    XSetSelectionOwner(display_, atoms_.clipboard, window_, CurrentTime);
    XSync(display_, False);
    if (XGetSelectionOwner(display_, atoms_.clipboard) != window_) {
      owned_ = false;
      return std::unexpected(ClipboardError{true, "Another client holds the clipboard"});
    }
    owned_ = true;
    return {};
  }

  std::optional<std::uint64_t> text_fetches() override { return fetches_.load(); }

  std::expected<void, ClipboardError> clear() override {
    std::lock_guard lock(mutex_);
    if (owned_) {
      XSetSelectionOwner(display_, atoms_.clipboard, None, CurrentTime);
      XSync(display_, False);
      owned_ = false;
      owned_text_.clear();
    }
    return {};
  }

 private:
  // An INCR transfer in progress: the next chunk goes out once the requestor deleted the last.
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    std::string bytes;
    std::size_t sent = 0;
    bool finished = false;  // the closing empty chunk is out
    std::chrono::steady_clock::time_point last_step;
  };

  void serve() {
    while (!stop_) {
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&fd, 1, 50);
      std::lock_guard lock(mutex_);
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == SelectionClear && event.xselectionclear.selection == atoms_.clipboard) {
          owned_ = false;
        } else if (event.type == SelectionRequest) {
          answer(event.xselectionrequest);
        } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
          next_chunk(event.xproperty.window, event.xproperty.atom);
        } else if (event.type == DestroyNotify) {
          std::erase_if(transfers_,
                        [&](const Transfer& t) { return t.requestor == event.xdestroywindow.window; });
        }
      }
      drop_idle_transfers();
    }
  }

  void answer(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    const Atom property = request.property == None ? request.target : request.property;
    if (owned_ && request.selection == atoms_.clipboard) {
      if (request.target == atoms_.targets) {
        const Atom offered[] = {atoms_.targets, atoms_.utf8, XA_STRING, atoms_.text, atoms_.plain_utf8};
        XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 5);
        reply.property = property;
      } else if (atoms_.is_text(request.target)) {
        const Atom type = request.target == XA_STRING ? XA_STRING : atoms_.utf8;
        std::string bytes = type == XA_STRING ? latin1_of(owned_text_) : owned_text_;
        if (bytes.size() > incr_threshold()) {
          start_transfer(request.requestor, property, type, std::move(bytes));
        } else {
          XChangeProperty(display_, request.requestor, property, type, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
          ++fetches_;
        }
        reply.property = property;
      }
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  // One property may carry at most what one request can; larger texts go in INCR chunks.
  std::size_t incr_threshold() const {
    const long request_bytes = XMaxRequestSize(display_) * 4 - 1024;
    return std::min<std::size_t>(static_cast<std::size_t>(std::max(request_bytes, 4096L)),
                                 256u << 10);
  }

  void start_transfer(Window requestor, Atom property, Atom type, std::string bytes) {
    // The requestor's deletions of the property pace the transfer; its end drops it.
    XSelectInput(display_, requestor, PropertyChangeMask | StructureNotifyMask);
    const long size = static_cast<long>(bytes.size());
    XChangeProperty(display_, requestor, property, atoms_.incr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    transfers_.push_back(Transfer{requestor, property, type, std::move(bytes), 0, false,
                                  std::chrono::steady_clock::now()});
  }

  void next_chunk(Window requestor, Atom property) {
    auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
      return t.requestor == requestor && t.property == property;
    });
    if (it == transfers_.end()) return;
    if (it->finished) {
      ++fetches_;
      end_transfer(it);
      return;
    }
    const std::size_t n = std::min(kIncrChunk, it->bytes.size() - it->sent);
    XChangeProperty(display_, requestor, property, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->bytes.data() + it->sent),
                    static_cast<int>(n));
    it->sent += n;
    it->finished = n == 0;  // the empty chunk just sent closes the transfer
    it->last_step = std::chrono::steady_clock::now();
    XFlush(display_);
  }

  void end_transfer(std::vector<Transfer>::iterator it) {
    const Window requestor = it->requestor;
    transfers_.erase(it);
    const bool still_used = std::any_of(transfers_.begin(), transfers_.end(),
                                        [&](const Transfer& t) { return t.requestor == requestor; });
    if (!still_used) XSelectInput(display_, requestor, NoEventMask);
    XFlush(display_);
  }

  void drop_idle_transfers() {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      if (now - it->last_step > kTransferIdle) {
        end_transfer(it);
        it = transfers_.begin();
      } else {
        ++it;
      }
    }
  }

  Display* display_;
  std::string display_name_;
  Atoms atoms_;
  Window window_ = 0;
  std::mutex mutex_;
  bool owned_ = false;
  std::string owned_text_;
  std::vector<Transfer> transfers_;  // serving thread only
  std::atomic<std::uint64_t> fetches_{0};
  std::atomic<bool> stop_{false};
  std::thread server_;
};

}  // namespace

std::unique_ptr<Clipboard> open_x11_clipboard(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (!display) return nullptr;
  uia::x11::quiet_errors_of(display);
  return std::make_unique<X11Clipboard>(display, display_name);
}

}  // namespace tavio::platform::clipboard
