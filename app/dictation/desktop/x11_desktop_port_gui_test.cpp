// The X11 desktop port on the test display (with its window manager): the active window with its
// class and process, focusing a window that lost the front, and the paste path's clipboard
// hand-over with the user's text put back.

#include <gtest/gtest.h>

#include "app/dictation/desktop/x11_desktop_port.h"
// After gtest: Xlib's None macro would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/dictation/desktop/port_desktop.h"
#include "platform/clipboard/x11/x11_clipboard.h"

namespace tavio::app::dictation {
namespace {

using namespace std::chrono_literals;

// `names_pid`: false as Tk's windows, which set no _NET_WM_PID.
Window open_window(Display* d, const char* klass, bool names_pid = true) {
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0xffffff);
  XClassHint hint{const_cast<char*>("test"), const_cast<char*>(klass)};
  XSetClassHint(d, w, &hint);
  long pid = static_cast<long>(::getpid());
  if (names_pid) {
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
  }
  XMapRaised(d, w);
  XSync(d, False);
  return w;
}

// The clipboard's text as the client of `d` fetches it, into a property of `w`.
std::optional<std::string> fetch_clipboard_text(Display* d, Window w) {
  const Atom property = XInternAtom(d, "PASTE_TEST", False);
  XConvertSelection(d, XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, "UTF8_STRING", False),
                    property, w, CurrentTime);
  XFlush(d);
  XEvent event;
  for (int i = 0; i < 100; ++i) {
    if (!XCheckTypedWindowEvent(d, w, SelectionNotify, &event)) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    if (event.xselection.property == 0) return std::nullopt;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> out;
    if (XGetWindowProperty(d, w, property, 0, 1 << 16, True, AnyPropertyType, &type, &format,
                           &items, &after, &data) == Success &&
        data != nullptr) {
      out = std::string(reinterpret_cast<char*>(data), items);
      XFree(data);
    }
    return out;
  }
  return std::nullopt;
}

TEST(X11DesktopPort, ActiveWindowFocusAndClipboardHandOver) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  auto port = open_x11_desktop_port();
  ASSERT_TRUE(port);
  const Window first = open_window(d, "FirstEditor");
  auto wait_active = [&](Window w) {
    for (int i = 0; i < 200; ++i) {
      auto active = port->active_window();
      if (active && active->id == static_cast<std::int64_t>(w)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  ASSERT_TRUE(port->focus_window(static_cast<std::int64_t>(first)) || wait_active(first));
  auto active = port->active_window();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->window_class, "FirstEditor");
  EXPECT_EQ(active->process_id, static_cast<std::uint32_t>(::getpid()));
  EXPECT_TRUE(port->process_image_name(active->process_id).has_value());
  const auto own = static_cast<std::uint32_t>(::getpid());
  EXPECT_TRUE(port->window_exists(static_cast<std::int64_t>(first), own));
  EXPECT_TRUE(port->window_exists(static_cast<std::int64_t>(first), 0));
  EXPECT_FALSE(port->window_exists(static_cast<std::int64_t>(first), own + 1))
      << "the id is another process's window now";

  const Window second = open_window(d, "Other");
  ASSERT_TRUE(port->focus_window(static_cast<std::int64_t>(second)) || wait_active(second));
  EXPECT_TRUE(port->focus_window(static_cast<std::int64_t>(first)));
  EXPECT_EQ(port->active_window()->id, static_cast<std::int64_t>(first));

  // The paste path: the transcript is offered and Ctrl+V goes out. These windows take no keys,
  // so a reader of the clipboard stands in for the target, on the connection that made the
  // target window or on another connection of the same process (as an office suite fetches):
  // either counts, and the user's text comes back. (Another program's fetch does not count: the
  // black-box tests show it with a second program.)
  auto user = platform::clipboard::open_x11_clipboard();
  ASSERT_TRUE(user);
  PortDesktop desktop(port, 1);  // the test's windows count as another program's
  CapturedTarget target{static_cast<std::uint32_t>(::getpid()), static_cast<std::int64_t>(first),
                        "x"};
  for (const bool own_client : {false, true}) {
    SCOPED_TRACE(own_client ? "the target window's client fetches"
                            : "another connection of the same process fetches");
    ASSERT_TRUE(user->write_text("user text"));
    std::atomic<bool> inserting{true};
    std::atomic<bool> fetched{false};
    std::thread pasting_app([&] {
      auto reader = platform::clipboard::open_x11_clipboard();
      while (reader && inserting) {
        // The main thread leaves `d` alone while the insertion runs.
        const auto text = own_client ? fetch_clipboard_text(d, first) : reader->read()->text;
        if (text == "dictated") fetched = true;
        std::this_thread::sleep_for(20ms);
      }
    });
    auto method = desktop.insert_text(target, "dictated");
    inserting = false;
    pasting_app.join();
    ASSERT_TRUE(method) << method.error();
    EXPECT_TRUE(fetched);
    EXPECT_EQ(*method, InsertionMethod::clipboard_paste);
    const std::string wanted = "user text";
    std::optional<std::string> now;
    for (int i = 0; i < 50 && now != wanted; ++i) {
      now = user->read()->text;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(now, wanted);
  }

  XDestroyWindow(d, second);
  XSync(d, False);
  for (int i = 0; i < 100 && port->window_exists(static_cast<std::int64_t>(second), 0); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(port->window_exists(static_cast<std::int64_t>(second), 0));
  XDestroyWindow(d, first);
  XCloseDisplay(d);
}

// Window managers may leave _NET_ACTIVE_WINDOW naming a window that has closed. Such a window is
// no window: the transcript goes to the clipboard instead of into a paste that reaches nothing.
// A window that does not name its process is known by its X client's: the server's word.
TEST(X11DesktopPort, AWindowWithoutItsPidIsKnownByItsClientsProcess) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  auto port = open_x11_desktop_port();
  ASSERT_TRUE(port);
  const Window w = open_window(d, "TkLike", false);
  ASSERT_TRUE(port->focus_window(static_cast<std::int64_t>(w)));
  auto active = port->active_window();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->window_class, "TkLike");
  const auto own = static_cast<std::uint32_t>(::getpid());
  EXPECT_EQ(active->process_id, own);
  EXPECT_TRUE(port->window_exists(static_cast<std::int64_t>(w), own));
  EXPECT_FALSE(port->window_exists(static_cast<std::int64_t>(w), own + 1));
  XDestroyWindow(d, w);
  XCloseDisplay(d);
}

TEST(X11DesktopPort, AClosedWindowStillNamedActiveIsNoWindowAndTheTextIsCopied) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  auto port = open_x11_desktop_port();
  ASSERT_TRUE(port);
  const Window gone = open_window(d, "ClosedEditor");
  (void)port->focus_window(static_cast<std::int64_t>(gone));
  XDestroyWindow(d, gone);
  XSync(d, False);
  std::this_thread::sleep_for(200ms);  // the window manager has seen it go
  // What such a window manager leaves behind, set by hand: ours moves on to another window.
  unsigned long stale = gone;
  XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW,
                  32, PropModeReplace, reinterpret_cast<unsigned char*>(&stale), 1);
  XSync(d, False);
  EXPECT_FALSE(port->active_window());

  auto user = platform::clipboard::open_x11_clipboard();
  ASSERT_TRUE(user);
  ASSERT_TRUE(user->write_text("user text"));
  PortDesktop desktop(port, 1);
  auto method = desktop.insert_text(std::nullopt, "dictated into a closed window");
  ASSERT_TRUE(method) << method.error();
  EXPECT_EQ(*method, InsertionMethod::clipboard_copy);
  std::optional<std::string> now;
  for (int i = 0; i < 50 && now != "dictated into a closed window"; ++i) {
    now = user->read()->text;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(now, "dictated into a closed window");
  XCloseDisplay(d);
}

}  // namespace
}  // namespace tavio::app::dictation
