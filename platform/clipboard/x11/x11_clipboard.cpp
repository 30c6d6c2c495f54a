#include "platform/clipboard/x11/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "base/log.h"
#include "base/utf8.h"
#include "platform/uia/x11/x11_connection.h"

namespace tavio::platform::clipboard {
namespace {

constexpr auto kReadWait = std::chrono::milliseconds(500);
// An INCR transfer whose reader stopped taking chunks is given up after this long.
constexpr auto kTransferIdle = std::chrono::seconds(5);
constexpr std::size_t kIncrChunk = 64u << 10;

struct Atoms {
  Atom clipboard, targets, utf8, text, plain_utf8, incr, property, multiple, atom_pair, timestamp,
      save_targets, manager, save_property, delete_target, insert_selection, insert_property;
  explicit Atoms(Display* d)
      : clipboard(XInternAtom(d, "CLIPBOARD", False)),
        targets(XInternAtom(d, "TARGETS", False)),
        utf8(XInternAtom(d, "UTF8_STRING", False)),
        text(XInternAtom(d, "TEXT", False)),
        plain_utf8(XInternAtom(d, "text/plain;charset=utf-8", False)),
        incr(XInternAtom(d, "INCR", False)),
        property(XInternAtom(d, "TAVIO_CLIPBOARD", False)),
        multiple(XInternAtom(d, "MULTIPLE", False)),
        atom_pair(XInternAtom(d, "ATOM_PAIR", False)),
        timestamp(XInternAtom(d, "TIMESTAMP", False)),
        save_targets(XInternAtom(d, "SAVE_TARGETS", False)),
        manager(XInternAtom(d, "CLIPBOARD_MANAGER", False)),
        save_property(XInternAtom(d, "TAVIO_SAVE_TARGETS", False)),
        delete_target(XInternAtom(d, "DELETE", False)),
        insert_selection(XInternAtom(d, "INSERT_SELECTION", False)),
        insert_property(XInternAtom(d, "INSERT_PROPERTY", False)) {}
  bool is_text(Atom a) const { return a == utf8 || a == XA_STRING || a == text || a == plain_utf8; }
  // Targets that ask the owner to do something rather than give a form of the content.
  bool is_meta(Atom a) const {
    return a == targets || a == multiple || a == timestamp || a == save_targets ||
           a == delete_target || a == insert_selection || a == insert_property;
  }
};

// Reading every form of a clipboard stops past this; then only its text is kept.
constexpr auto kFormsReadLimit = std::chrono::seconds(2);
constexpr std::size_t kMaxForms = 64;
// A clipboard manager asked to keep the content at exit fetches it within this.
constexpr auto kHandOverWait = std::chrono::seconds(3);

std::string atom_name(Display* d, Atom atom) {
  char* name = XGetAtomName(d, atom);
  if (name == nullptr) return {};
  std::string out(name);
  XFree(name);
  return out;
}

// Xlib keeps the server's resource id mask in the Display (its public header names the field
// private4): the bits above it name the client that made a window.
XID client_mask(Display* d) { return ~reinterpret_cast<_XPrivDisplay>(d)->private4; }

// The process of the client that made `window`, as the server knows it (local clients); 0 when
// it does not say.
pid_t client_process(Display* d, Window window) {
  XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  pid_t out = 0;
  if (XResQueryClientIds(d, 1, &spec, &count, &values) == Success) {
    for (long i = 0; i < count && out <= 0; ++i) out = XResGetClientPid(&values[i]);
    XResClientIdsDestroy(count, values);
  }
  return out > 0 ? out : 0;
}

// Who fetched: the client part of the requestor's window id, and its process where known (a
// program may fetch the clipboard on a connection of its own beside its windows').
struct Fetcher {
  XID client = 0;
  pid_t process = 0;
  bool operator<(const Fetcher& other) const {
    return std::tie(client, process) < std::tie(other.client, other.process);
  }
};

// Larger texts than this are not read: a clipboard of this size is no dictation's concern.
constexpr std::size_t kMaxReadBytes = 64u << 20;

struct Property {
  Atom type = None;
  int format = 8;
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
  out.format = format == 0 ? 8 : format;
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
    ::poll(
        &fd, 1,
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1);
    XPending(d);
  }
}

// Converts the clipboard to `target` on `window` (which selects PropertyChangeMask) and returns
// the property's type and bytes; an INCR answer is followed chunk by chunk to its end.
std::optional<Property> convert_on(Display* d, Window window, const Atoms& atoms, Atom target) {
  XConvertSelection(d, atoms.clipboard, target, atoms.property, window, CurrentTime);
  XFlush(d);
  auto notify = wait_event(d, window, SelectionNotify, std::chrono::steady_clock::now() + kReadWait,
                           [&](const XEvent& e) {
                             return e.xselection.selection == atoms.clipboard &&
                                    e.xselection.target == target;
                           });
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
    whole.format = chunk->format;
    if (whole.bytes.size() + chunk->bytes.size() > kMaxReadBytes) return std::nullopt;
    whole.bytes += chunk->bytes;
  }
}

// Each conversion on a window of its own: an owner that answers one given up on (or goes on
// with its transfer) writes to a window nobody reads, never into the next conversion's property.
std::optional<Property> convert(Display* d, const Atoms& atoms, Atom target) {
  const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, window, PropertyChangeMask);
  auto out = convert_on(d, window, atoms, target);
  XDestroyWindow(d, window);
  return out;
}

// XA_STRING is Latin-1: what it cannot hold becomes '?'.
std::string latin1_of(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {  // most of a text: kept as it is
      out += utf8[i++];
      continue;
    }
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
    hand_over_at_exit();
    stop_ = true;
    server_.join();
    XDestroyWindow(display_, window_);
    uia::x11::forget_quiet_display(display_);
    XCloseDisplay(display_);
  }

  std::expected<ClipboardContent, ClipboardError> read() override {
    {
      std::lock_guard lock(mutex_);
      if (owned_) return own_content();
    }
    Display* d = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
    if (!d) return std::unexpected(ClipboardError{false, "Cannot open the X display"});
    // The owner of the clipboard can go away mid-transfer: not a reason to end the program.
    uia::x11::quiet_errors_of(d);
    Atoms atoms(d);
    ClipboardContent content;
    if (XGetSelectionOwner(d, atoms.clipboard) != None) content = read_owner(d, atoms);
    uia::x11::forget_quiet_display(d);
    XCloseDisplay(d);
    return content;
  }

  std::expected<void, ClipboardError> write_text(const std::string& text) override {
    std::lock_guard lock(mutex_);
    owned_text_ = text;
    owned_forms_.clear();
    return take_selection();
  }

  std::expected<void, ClipboardError> write_content(const ClipboardContent& content) override {
    if (content.forms.empty()) {
      if (content.text) return write_text(*content.text);
      return clear();
    }
    std::lock_guard lock(mutex_);
    owned_text_ = content.text.value_or(std::string());
    owned_forms_.clear();
    for (const auto& form : content.forms) {
      owned_forms_.push_back(ServedForm{XInternAtom(display_, form.target.c_str(), False),
                                        XInternAtom(display_, form.type.c_str(), False), form});
    }
    return take_selection();
  }

  // The fetches of the program that made `window`: by its client, or by another connection of
  // the same process.
  std::optional<TextFetches> text_fetches_by(std::int64_t window) override {
    std::lock_guard lock(mutex_);
    const XID client = static_cast<XID>(window) & client_mask(display_);
    const pid_t process = client_process(display_, static_cast<Window>(window));
    TextFetches out;
    for (const auto& [fetcher, fetched] : fetches_) {
      if (fetcher.client != client && (process == 0 || fetcher.process != process)) continue;
      out.count += fetched.count;
      out.last = std::max(out.last, fetched.last);
    }
    return out;
  }

  std::expected<void, ClipboardError> clear() override {
    std::lock_guard lock(mutex_);
    if (owned_) {
      XSetSelectionOwner(display_, atoms_.clipboard, None, CurrentTime);
      XSync(display_, False);
      owned_ = false;
      owned_text_.clear();
      owned_forms_.clear();
    }
    return {};
  }

  void hand_over_at_exit() override {
    std::unique_lock lock(mutex_);
    if (!owned_ || XGetSelectionOwner(display_, atoms_.manager) == None) return;
    // The forms to keep, named on our window as the convention asks; the manager then fetches
    // them like any other reader and answers when it has them.
    const std::vector<Atom> offered = offered_targets();
    XChangeProperty(display_, window_, atoms_.save_property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(offered.data()),
                    static_cast<int>(offered.size()));
    handed_over_ = false;
    XConvertSelection(display_, atoms_.manager, atoms_.save_targets, atoms_.save_property, window_,
                      CurrentTime);
    XFlush(display_);
    const bool answered =
        handed_.wait_for(lock, kHandOverWait, [&] { return handed_over_ || !owned_; });
    if (answered) {
      TAVIO_DEBUG("app::dictation",
                  "[Dictation] [clipboard] Handed the clipboard to the clipboard manager");
    } else {
      TAVIO_WARN(
          "app::dictation",
          "[Dictation] [clipboard] The clipboard manager did not take the clipboard in time");
    }
  }

 private:
  struct ServedForm {
    Atom target;
    Atom type;
    ClipboardForm form;
  };

  // An INCR transfer in progress: the next chunk goes out once the requestor deleted the last.
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    std::string bytes;
    std::size_t sent = 0;
    bool finished = false;    // the closing empty chunk is out
    bool text_fetch = false;  // the dictated text: its end counts as a fetch
    std::chrono::steady_clock::time_point last_step;
  };

  std::expected<void, ClipboardError> take_selection() {
    XSetSelectionOwner(display_, atoms_.clipboard, window_, CurrentTime);
    XSync(display_, False);
    if (XGetSelectionOwner(display_, atoms_.clipboard) != window_) {
      owned_ = false;
      return std::unexpected(ClipboardError{true, "Another client holds the clipboard"});
    }
    owned_ = true;
    return {};
  }

  ClipboardContent own_content() const {
    ClipboardContent content;
    if (owned_forms_.empty()) {
      content.text = owned_text_;
      return content;
    }
    for (const auto& served : owned_forms_) {
      content.forms.push_back(served.form);
      if (atoms_.is_text(served.target)) {
        if (!content.text) content.text = owned_text_;
      } else {
        content.other_formats = true;
      }
    }
    return content;
  }

  // Every form the current owner offers, read on `w`; the text as UTF-8 among them.
  static ClipboardContent read_owner(Display* d, const Atoms& atoms) {
    ClipboardContent content;
    auto targets = convert(d, atoms, atoms.targets);
    if (!targets || targets->type != XA_ATOM) return content;
    const auto* list = reinterpret_cast<const long*>(targets->bytes.data());
    const std::size_t count = targets->bytes.size() / sizeof(long);
    bool offers_text = false;
    bool complete = true;
    std::size_t bytes = 0;
    const auto until = std::chrono::steady_clock::now() + kFormsReadLimit;
    for (std::size_t i = 0; i < count; ++i) {
      const auto target = static_cast<Atom>(list[i]);
      if (atoms.is_meta(target)) continue;
      if (atoms.is_text(target)) {
        offers_text = true;
      } else {
        content.other_formats = true;
      }
      if (!complete) continue;
      if (content.forms.size() == kMaxForms || std::chrono::steady_clock::now() > until) {
        complete = false;
        continue;
      }
      // A form the owner lists but will not give is one no other reader gets either.
      auto form = convert(d, atoms, target);
      if (!form || form->type == None || form->type == atoms.incr) continue;
      bytes += form->bytes.size();
      if (bytes > kMaxReadBytes) {
        complete = false;
        continue;
      }
      if (target == atoms.utf8) content.text = form->bytes;
      content.forms.push_back(ClipboardForm{atom_name(d, target), atom_name(d, form->type),
                                            form->format, std::move(form->bytes)});
    }
    if (!complete) content.forms.clear();
    if (offers_text && !content.text) {
      if (auto text = convert(d, atoms, atoms.utf8)) content.text = std::move(text->bytes);
    }
    content.other_formats = content.other_formats || (offers_text && !content.text);
    return content;
  }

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
          handed_.notify_all();
        } else if (event.type == SelectionRequest) {
          answer(event.xselectionrequest);
        } else if (event.type == SelectionNotify && event.xselection.selection == atoms_.manager) {
          handed_over_ = true;
          handed_.notify_all();
        } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
          next_chunk(event.xproperty.window, event.xproperty.atom);
        } else if (event.type == DestroyNotify) {
          std::erase_if(transfers_, [&](const Transfer& t) {
            return t.requestor == event.xdestroywindow.window;
          });
        }
      }
      drop_idle_transfers();
    }
  }

  std::vector<Atom> offered_targets() const {
    std::vector<Atom> out = {atoms_.targets};
    if (owned_forms_.empty()) {
      out.insert(out.end(), {atoms_.utf8, XA_STRING, atoms_.text, atoms_.plain_utf8});
    } else {
      for (const auto& served : owned_forms_) out.push_back(served.target);
    }
    return out;
  }

  // Puts the form `target` asks for into `property` of `requestor`; false when there is none.
  bool serve_target(Window requestor, Atom target, Atom property) {
    if (target == atoms_.targets) {
      const std::vector<Atom> offered = offered_targets();
      XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered.data()),
                      static_cast<int>(offered.size()));
      return true;
    }
    if (!owned_forms_.empty()) {
      for (const auto& served : owned_forms_) {
        if (served.target != target) continue;
        const auto& bytes = served.form.bytes;
        if (bytes.size() > incr_threshold()) {
          if (served.form.format != 8) return false;
          start_transfer(requestor, property, served.type, bytes, false);
          return true;
        }
        const std::size_t unit = served.form.format == 32   ? sizeof(long)
                                 : served.form.format == 16 ? sizeof(short)
                                                            : 1;
        XChangeProperty(display_, requestor, property, served.type, served.form.format,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size() / unit));
        return true;
      }
      return false;
    }
    if (!atoms_.is_text(target)) return false;
    const Atom type = target == XA_STRING ? XA_STRING : atoms_.utf8;
    std::string bytes = type == XA_STRING ? latin1_of(owned_text_) : owned_text_;
    if (bytes.size() > incr_threshold()) {
      start_transfer(requestor, property, type, std::move(bytes), true);
    } else {
      XChangeProperty(display_, requestor, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<int>(bytes.size()));
      count_fetch(requestor);
    }
    return true;
  }

  void count_fetch(Window requestor) {
    auto& fetched =
        fetches_[Fetcher{requestor & client_mask(display_), client_process(display_, requestor)}];
    ++fetched.count;
    fetched.last = std::chrono::steady_clock::now();
  }

  // MULTIPLE: the requestor's property lists target and property pairs; each is served, and a
  // pair that could not be is given back with no property.
  bool serve_multiple(Window requestor, Atom property) {
    auto pairs = take_property(display_, requestor, property);
    if (!pairs || pairs->format != 32) return false;
    std::vector<long> list(pairs->bytes.size() / sizeof(long));
    std::memcpy(list.data(), pairs->bytes.data(), list.size() * sizeof(long));
    for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
      const auto target = static_cast<Atom>(list[i]);
      const auto into = static_cast<Atom>(list[i + 1]);
      if (into == None || target == atoms_.multiple || !serve_target(requestor, target, into)) {
        list[i + 1] = None;
      }
    }
    XChangeProperty(display_, requestor, property, atoms_.atom_pair, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list.data()),
                    static_cast<int>(list.size()));
    return true;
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
      const bool served = request.target == atoms_.multiple
                              ? serve_multiple(request.requestor, property)
                              : serve_target(request.requestor, request.target, property);
      if (served) reply.property = property;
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

  void start_transfer(Window requestor, Atom property, Atom type, std::string bytes,
                      bool text_fetch) {
    // The requestor's deletions of the property pace the transfer; its end drops it.
    XSelectInput(display_, requestor, PropertyChangeMask | StructureNotifyMask);
    const long size = static_cast<long>(bytes.size());
    XChangeProperty(display_, requestor, property, atoms_.incr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    transfers_.push_back(Transfer{requestor, property, type, std::move(bytes), 0, false, text_fetch,
                                  std::chrono::steady_clock::now()});
  }

  void next_chunk(Window requestor, Atom property) {
    auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
      return t.requestor == requestor && t.property == property;
    });
    if (it == transfers_.end()) return;
    if (it->finished) {
      if (it->text_fetch) count_fetch(requestor);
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
    const bool still_used =
        std::any_of(transfers_.begin(), transfers_.end(),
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
  std::condition_variable handed_;
  bool owned_ = false;
  bool handed_over_ = false;
  std::string owned_text_;
  std::vector<ServedForm> owned_forms_;  // a restored clipboard: served instead of the text
  std::vector<Transfer> transfers_;      // serving thread only
  std::map<Fetcher, TextFetches> fetches_;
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
