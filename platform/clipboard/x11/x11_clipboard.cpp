#include "platform/clipboard/x11/x11_clipboard.h"

#include "platform/uia/x11/x11_connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tavio::platform::clipboard {
namespace {

constexpr auto kReadWait = std::chrono::milliseconds(500);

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

// Waits for the SelectionNotify of a conversion on `window`; the property's bytes and type.
std::optional<std::pair<Atom, std::string>> convert(Display* d, Window window, const Atoms& atoms,
                                                    Atom target) {
  XConvertSelection(d, atoms.clipboard, target, atoms.property, window, CurrentTime);
  XFlush(d);
  const auto deadline = std::chrono::steady_clock::now() + kReadWait;
  XEvent event;
  for (;;) {
    while (XCheckTypedWindowEvent(d, window, SelectionNotify, &event)) {
      if (event.xselection.selection != atoms.clipboard) continue;
      if (event.xselection.property == None) return std::nullopt;
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, window, atoms.property, 0, 1 << 24, True, AnyPropertyType, &type,
                             &format, &items, &after, &data) != Success) {
        return std::nullopt;
      }
      std::string bytes;
      if (data) {
        const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
        bytes.assign(reinterpret_cast<const char*>(data), items * unit);
        XFree(data);
      }
      return std::make_pair(type, std::move(bytes));
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::milliseconds(0)) return std::nullopt;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1);
    XPending(d);
  }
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
      bool offers_text = false;
      bool offers_other = false;
      if (auto targets = convert(d, w, atoms, atoms.targets); targets && targets->first == XA_ATOM) {
        const auto* list = reinterpret_cast<const long*>(targets->second.data());
        for (std::size_t i = 0; i < targets->second.size() / sizeof(long); ++i) {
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
        if (text && text->first != atoms.incr) content.text = std::move(text->second);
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
        }
      }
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
        XChangeProperty(display_, request.requestor, property,
                        request.target == XA_STRING ? XA_STRING : atoms_.utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(owned_text_.data()),
                        static_cast<int>(owned_text_.size()));
        reply.property = property;
      }
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  Display* display_;
  std::string display_name_;
  Atoms atoms_;
  Window window_ = 0;
  std::mutex mutex_;
  bool owned_ = false;
  std::string owned_text_;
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
