#include "app/dictation/desktop/x11_desktop_port.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/dictation/desktop/accessible_text.h"
#include "app/utils/synthetic_paste.h"
#include "platform/clipboard/x11/x11_clients.h"
#include "platform/clipboard/x11/x11_clipboard.h"
#include "platform/uia/x11/x11_connection.h"

namespace tavio::app::dictation {
namespace {

class X11DesktopPort final : public DesktopPort {
 public:
  X11DesktopPort(Display* display, std::unique_ptr<platform::clipboard::Clipboard> clipboard,
                 std::shared_ptr<platform::atspi::AtspiWorker> accessibility)
      : display_(display),
        clipboard_(std::move(clipboard)),
        accessible_(std::move(accessibility)) {}
  ~X11DesktopPort() override {
    platform::uia::x11::forget_quiet_display(display_);
    XCloseDisplay(display_);
  }

  std::optional<DesktopWindow> active_window() override {
    std::lock_guard lock(mutex_);
    const auto active =
        window_property(DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active || *active == 0) return std::nullopt;
    // Window managers may leave the property naming a window that has closed since: a window
    // that is gone (or not shown) is no window to paste into. This display's errors are quiet,
    // so asking about a destroyed window only fails.
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, static_cast<Window>(*active), &attributes) ||
        attributes.map_state != IsViewable) {
      return std::nullopt;
    }
    DesktopWindow out;
    out.id = static_cast<std::int64_t>(*active);
    // A client of another machine names a process of that machine: none here to examine.
    if (!of_another_machine(static_cast<Window>(*active))) {
      out.process_id = window_process(static_cast<Window>(*active)).value_or(0);
    }
    XClassHint hint{};
    if (XGetClassHint(display_, static_cast<Window>(*active), &hint)) {
      if (hint.res_class) out.window_class = hint.res_class;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    return out;
  }

  std::optional<std::string> process_image_name(std::uint32_t process_id) override {
    std::error_code ec;
    const auto exe =
        std::filesystem::read_symlink("/proc/" + std::to_string(process_id) + "/exe", ec);
    if (!ec && exe.has_filename()) return exe.filename().string();
    std::ifstream comm("/proc/" + std::to_string(process_id) + "/comm");
    std::string name;
    if (comm && std::getline(comm, name) && !name.empty()) return name;
    return std::nullopt;
  }

  // From the window manager's client list: asking a closed window itself would raise an X
  // error, whose handler is process-wide. X hands a closed client's window ids to the next
  // client, so a program started since may hold the captured id: its process tells.
  bool window_exists(std::int64_t window, std::uint32_t process_id) override {
    std::lock_guard lock(mutex_);
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom list = XInternAtom(display_, "_NET_CLIENT_LIST", False);
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), list, 0, 1 << 16, False,
                           XA_WINDOW, &actual, &format, &items, &after, &data) != Success ||
        data == nullptr) {
      return false;
    }
    bool found = false;
    const auto* windows = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < items && !found; ++i)
      found = windows[i] == static_cast<unsigned long>(window);
    XFree(data);
    if (!found || process_id == 0) return found;
    const auto owner = window_process(static_cast<Window>(window));
    return !owner || *owner == process_id;
  }

  bool focus_window(std::int64_t window) override {
    {
      std::lock_guard lock(mutex_);
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = static_cast<Window>(window);
      event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = 2;  // from a pager: honoured without focus-stealing checks
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display_, DefaultRootWindow(display_), False,
                 SubstructureRedirectMask | SubstructureNotifyMask, &event);
      XSync(display_, False);
    }
    for (int i = 0; i < 50; ++i) {
      auto active = active_window();
      if (active && active->id == window) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void follow_focus() override { accessible_.follow_focus(); }
  FocusedKind focused_kind() override {
    auto active = active_window();
    return active ? accessible_.focused_kind(active->process_id) : FocusedKind::unknown;
  }
  ReplaceOutcome replace_focused_selection(const std::string& text) override {
    auto active = active_window();
    return active ? accessible_.replace_selection(active->process_id, text)
                  : ReplaceOutcome::unchanged;
  }
  std::unique_ptr<PasteCheck> check_paste() override {
    auto active = active_window();
    if (!active) return nullptr;
    // Keys go wherever the focus is: the undo only while the pasted-into window is in front.
    auto undo = [this, window = active->id] {
      auto now = active_window();
      return now && now->id == window && send_xtest_undo_chord().has_value();
    };
    return accessible_.check_paste(active->process_id, std::move(undo));
  }
  // A terminal emulator opens /dev/ptmx for the program it runs; a file of its own named so is
  // nothing else.
  bool holds_terminal(std::uint32_t process_id) override {
    if (process_id == 0) return false;
    std::error_code ec;
    const std::filesystem::path fds = "/proc/" + std::to_string(process_id) + "/fd";
    for (std::filesystem::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code link_ec;
      const auto target = std::filesystem::read_symlink(it->path(), link_ec);
      if (!link_ec && (target == "/dev/ptmx" || target == "/dev/pts/ptmx")) return true;
    }
    return false;
  }
  std::expected<void, std::string> send_paste_keys() override { return send_xtest_paste_chord(); }
  platform::clipboard::Clipboard& clipboard() override { return *clipboard_; }
  void pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

 private:
  bool of_another_machine(Window window) {
    XTextProperty machine{};
    if (!XGetWMClientMachine(display_, window, &machine) || machine.value == nullptr) return false;
    const std::string name(reinterpret_cast<const char*>(machine.value), machine.nitems);
    XFree(machine.value);
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return false;
    return !name.empty() && name != host;
  }

  // The window's own word, else the server's: some toolkits (Tk) set no _NET_WM_PID, and the
  // X Resource extension knows the process of every local client.
  std::optional<std::uint32_t> window_process(Window window) {
    if (auto pid = window_property(window, "_NET_WM_PID", XA_CARDINAL); pid && *pid != 0) {
      return static_cast<std::uint32_t>(*pid);
    }
    if (const pid_t pid = platform::clipboard::x11::client_process(display_, window); pid > 0) {
      return static_cast<std::uint32_t>(pid);
    }
    return std::nullopt;
  }

  std::optional<unsigned long> window_property(Window window, const char* name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(display_, name, False);
    if (XGetWindowProperty(display_, window, atom, 0, 1, False, type, &actual, &format, &items,
                           &after, &data) != Success ||
        data == nullptr) {
      return std::nullopt;
    }
    std::optional<unsigned long> out;
    if (items >= 1 && format == 32) out = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
    return out;
  }

  std::mutex mutex_;
  Display* display_;
  std::unique_ptr<platform::clipboard::Clipboard> clipboard_;
  AccessibleText accessible_;
};

}  // namespace

std::shared_ptr<DesktopPort> open_x11_desktop_port(
    std::shared_ptr<platform::atspi::AtspiWorker> accessibility) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  // The active window can close between two of our requests: that must not end the program.
  platform::uia::x11::quiet_errors_of(display);
  auto clipboard = platform::clipboard::open_x11_clipboard();
  if (!clipboard) {
    platform::uia::x11::forget_quiet_display(display);
    XCloseDisplay(display);
    return nullptr;
  }
  return std::make_shared<X11DesktopPort>(display, std::move(clipboard), std::move(accessibility));
}

}  // namespace tavio::app::dictation
