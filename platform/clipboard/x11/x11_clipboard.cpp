/*
 * Writes the X11 clipboard by owning the selection and serving it from a thread, and reads it from
 * whoever owns it. A write stores the text or forms and takes the selection; the bytes leave
 * later, when serve() passes a request to answer(), which calls serve_target or serve_multiple.
 * Callers and the thread share one display connection and the owned content under mutex_. Another
 * owner's content is read on a connection opened for that read, own content from memory. At exit a
 * clipboard manager is asked to save the content while the thread still runs to answer it.
 */
#include "platform/clipboard/x11/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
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

#include "base/utf8.h"
#include "platform/clipboard/x11/x11_atoms.h"
#include "platform/clipboard/x11/x11_clients.h"
#include "platform/clipboard/x11/x11_hand_over.h"
#include "platform/clipboard/x11/x11_incr_sender.h"
#include "platform/clipboard/x11/x11_property.h"
#include "platform/clipboard/x11/x11_selection_reader.h"
#include "platform/uia/x11/x11_connection.h"

namespace tavio::platform::clipboard {
namespace {

using x11::Atoms;

// A clipboard manager asked to keep the content at exit fetches it within this.
constexpr auto kHandOverWait = std::chrono::seconds(3);

// Who fetched: the client that made the requestor's window, and its process where known (a
// program may fetch the clipboard on a connection of its own beside its windows').
struct Fetcher {
  XID client = 0;
  pid_t process = 0;
  bool operator<(const Fetcher& other) const {
    return std::tie(client, process) < std::tie(other.client, other.process);
  }
};

// XA_STRING is Latin-1: what it cannot hold becomes '?'.
std::string latin1_of(const std::string& utf8) {
  // Each sequence gives one byte, so the input's size is room enough: the 11 bytes of "Grüße ✓"
  // become 7, with ü as 0xFC and ✓ as '?'.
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
    // Never mapped: the window only gives the selection an owner. It has to exist before the
    // thread starts.
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XFlush(display_);
    server_ = std::thread([this] { serve(); });
  }
  ~X11Clipboard() override {
    // The order matters: the hand-over needs the thread to answer the manager, and the thread uses
    // the display until it is joined.
    hand_over_at_exit();
    stop_ = true;
    server_.join();
    XDestroyWindow(display_, window_);
    uia::x11::forget_quiet_display(display_);
    XCloseDisplay(display_);
  }

  std::expected<ClipboardContent, ClipboardError> read() override {
    {
      // The lock ends with this block, so a slow read of another owner below does not keep serve()
      // from its work.
      std::lock_guard lock(mutex_);
      if (owned_) return own_content();
    }
    Display* d = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
    if (!d) return std::unexpected(ClipboardError{false, "Cannot open the X display"});
    // The owner of the clipboard can go away mid-transfer: not a reason to end the program.
    uia::x11::quiet_errors_of(d);
    Atoms atoms(d);
    ClipboardContent content;
    if (XGetSelectionOwner(d, atoms.clipboard) != None) {
      content = x11::read_selection_owner(d, atoms);
    }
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
    // Decided before locking, since write_text and clear lock mutex_ themselves and it is not
    // recursive.
    if (content.forms.empty()) {
      if (content.text) return write_text(*content.text);
      return clear();
    }
    std::lock_guard lock(mutex_);
    owned_text_ = content.text.value_or(std::string());
    owned_forms_.clear();
    for (const auto& form : content.forms) {
      // Atoms are looked up once here, so a request is matched by comparing numbers; the form
      // keeps its names for read().
      owned_forms_.push_back(ServedForm{XInternAtom(display_, form.target.c_str(), False),
                                        XInternAtom(display_, form.type.c_str(), False), form});
    }
    return take_selection();
  }

  // The fetches of the program that made `window`: by its client, or by another connection of
  // the same process.
  std::optional<TextFetches> text_fetches_by(std::int64_t window) override {
    std::lock_guard lock(mutex_);
    const XID client = x11::client_of(display_, static_cast<Window>(window));
    const pid_t process = x11::client_process(display_, static_cast<Window>(window));
    TextFetches out;
    for (const auto& [fetcher, fetched] : fetches_) {
      // Unknown ids are 0 and must not match each other, or fetches by unrelated programs would be
      // added up. A fetch by client 0x600000 still counts for a window of client 0x400000 when
      // both belong to process 42.
      const bool same_client = client != 0 && fetcher.client == client;
      if (!same_client && (process == 0 || fetcher.process != process)) continue;
      out.count += fetched.count;
      out.last = std::max(out.last, fetched.last);
    }
    return out;
  }

  bool holds_own_content() override {
    std::lock_guard lock(mutex_);
    return owned_;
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
    // Asked once for what this client owns: the program's exit and the destructor both ask.
    if (!owned_ || handed_over_) return;
    handed_over_ = true;
    // An answer left from an earlier hand-over would end the wait at once.
    manager_answer_.reset();
    if (!x11::ask_manager_to_save(display_, window_, atoms_, offered_targets())) return;
    // Waiting releases the lock, which serve() needs to give the manager the content and record
    // its answer. Losing the selection ends the wait too: without an answer that is logged as
    // taken_over, a timeout as no_answer.
    const bool answered =
        handed_.wait_for(lock, kHandOverWait, [&] { return manager_answer_ || !owned_; });
    x11::log_hand_over(!answered         ? x11::HandOver::no_answer
                       : manager_answer_ ? *manager_answer_
                                         : x11::HandOver::taken_over);
  }

 private:
  struct ServedForm {
    Atom target;
    Atom type;
    ClipboardForm form;
  };

  // Takes the selection for content already stored; the caller holds mutex_. The X request has no
  // reply, so the owner is read back to learn whether it took effect, and a different owner is
  // reported as a busy error. Success clears handed_over_, so the new content can be offered to
  // the manager in its turn.
  std::expected<void, ClipboardError> take_selection() {
    XSetSelectionOwner(display_, atoms_.clipboard, window_, CurrentTime);
    XSync(display_, False);
    if (XGetSelectionOwner(display_, atoms_.clipboard) != window_) {
      owned_ = false;
      return std::unexpected(ClipboardError{true, "Another client holds the clipboard"});
    }
    owned_ = true;
    handed_over_ = false;
    return {};
  }

  // The caller holds mutex_. With restored forms the text is given only if one of them is a text
  // target, so a lone image/png reads as no text with other_formats set.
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

  void serve() {
    while (!stop_) {
      // Events that another method's round trip already moved into Xlib's queue do not wake poll.
      // The 50 ms limit lets XPending find them, and bounds how long a stop goes unnoticed in
      // poll.
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&fd, 1, 50);
      std::lock_guard lock(mutex_);
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == SelectionClear && event.xselectionclear.selection == atoms_.clipboard) {
          // A clear read late may be from before this client took the clipboard again: only
          // the server knows whether it is still ours.
          owned_ = owned_ && XGetSelectionOwner(display_, atoms_.clipboard) == window_;
          handed_.notify_all();
        } else if (event.type == SelectionRequest) {
          answer(event.xselectionrequest);
        } else if (event.type == SelectionNotify && event.xselection.selection == atoms_.manager) {
          manager_answer_ = x11::manager_answer(event.xselection);
          handed_.notify_all();
        } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
          // A requestor deletes the property to ask for the next chunk. A text sent this way is
          // counted as fetched here, when on_deleted returns true, and not in serve_target.
          if (transfers_.on_deleted(event.xproperty.window, event.xproperty.atom)) {
            count_fetch(event.xproperty.window);
          }
        } else if (event.type == DestroyNotify) {
          transfers_.on_destroyed(event.xdestroywindow.window);
        }
      }
      transfers_.drop_idle();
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
      // Xlib takes format 32 as an array of long, and Atom is an unsigned long, so the vector can
      // be passed as it is.
      XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered.data()),
                      static_cast<int>(offered.size()));
      return true;
    }
    if (!owned_forms_.empty()) {
      for (const auto& served : owned_forms_) {
        if (served.target != target) continue;
        const auto& bytes = served.form.bytes;
        // Beyond the threshold only 8-bit forms are sent; those of 16 or 32 bits are refused.
        if (bytes.size() > incr_threshold()) {
          if (served.form.format != 8) return false;
          transfers_.start(requestor, property, served.type, bytes, false);
          return true;
        }
        // XChangeProperty counts items, not bytes: where long has 8 bytes, 24 bytes of format 32
        // are 3 items.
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
    // STRING is answered in Latin-1 under its own type; the other text targets, TEXT included, get
    // UTF-8 typed as UTF8_STRING.
    const Atom type = target == XA_STRING ? XA_STRING : atoms_.utf8;
    std::string bytes = type == XA_STRING ? latin1_of(owned_text_) : owned_text_;
    if (bytes.size() > incr_threshold()) {
      transfers_.start(requestor, property, type, std::move(bytes), true);
    } else {
      XChangeProperty(display_, requestor, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<int>(bytes.size()));
      count_fetch(requestor);
    }
    return true;
  }

  void count_fetch(Window requestor) {
    auto& fetched = fetches_[Fetcher{x11::client_of(display_, requestor),
                                     x11::client_process(display_, requestor)}];
    ++fetched.count;
    fetched.last = std::chrono::steady_clock::now();
  }

  // MULTIPLE: the requestor's property lists target and property pairs; each is served, and a
  // pair that could not be is given back with no property.
  bool serve_multiple(Window requestor, Atom property) {
    auto pairs = x11::take_property(display_, requestor, property);
    if (!pairs || pairs->format != 32) return false;
    std::vector<long> list(pairs->bytes.size() / sizeof(long));
    std::memcpy(list.data(), pairs->bytes.data(), list.size() * sizeof(long));
    // Pairs are edited in place: if only the second of [UTF8_STRING, A, image/png, B] has no form,
    // the list goes back as [UTF8_STRING, A, image/png, None]. A last atom without a partner is
    // left as it is.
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
    // A requestor that names no property gets the answer in one named after the target, the
    // convention for old clients.
    const Atom property = request.property == None ? request.target : request.property;
    if (owned_ && request.selection == atoms_.clipboard) {
      const bool served = request.target == atoms_.multiple
                              ? serve_multiple(request.requestor, property)
                              : serve_target(request.requestor, request.target, property);
      if (served) reply.property = property;
    }
    // Sent for a refusal too, with property None, as the requestor waits for this event. The
    // property is filled first, so it can be read on arrival.
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  // One property may carry at most what one request can; larger texts go in INCR chunks.
  std::size_t incr_threshold() const {
    // XMaxRequestSize counts units of 4 bytes, and 1024 bytes are left for the request itself. A
    // server's 65535 units give 261116 bytes, just under the 256 KiB cap.
    const long request_bytes = XMaxRequestSize(display_) * 4 - 1024;
    return std::min<std::size_t>(static_cast<std::size_t>(std::max(request_bytes, 4096L)),
                                 256u << 10);
  }

  Display* display_;
  std::string display_name_;
  Atoms atoms_;
  Window window_ = 0;
  std::mutex mutex_;
  std::condition_variable handed_;
  bool owned_ = false;
  bool handed_over_ = false;  // the manager was asked to keep what this client owns now
  std::optional<x11::HandOver> manager_answer_;
  std::string owned_text_;
  std::vector<ServedForm> owned_forms_;  // a restored clipboard: served instead of the text
  // Built from display_, so it must stay declared after it.
  x11::IncrSender transfers_{display_};  // serving thread only
  std::map<Fetcher, TextFetches> fetches_;
  std::atomic<bool> stop_{false};
  std::thread server_;
};

}  // namespace

std::unique_ptr<Clipboard> open_x11_clipboard(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (!display) return nullptr;
  // A requestor's window can vanish while it is being served, and by default Xlib ends the program
  // on such an error. The new object owns the display and closes it.
  uia::x11::quiet_errors_of(display);
  return std::make_unique<X11Clipboard>(display, display_name);
}

}  // namespace tavio::platform::clipboard
