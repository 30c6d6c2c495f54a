// The X11 clipboard between two clients on the test display: one writes and serves, the other
// reads; a take-over by the second ends the first's ownership; texts larger than one request go
// in INCR chunks; STRING is served as Latin-1; clipboards as large as real ones come back whole,
// and what cannot be read is named; a clipboard manager's refusal at exit is told as one.

#include <gtest/gtest.h>

#include "platform/clipboard/x11/x11_clipboard.h"
#include "platform/clipboard/x11/x11_property.h"
#include "platform/clipboard/x11/x11_selection_reader.h"
#include "platform/uia/x11/x11_connection.h"
#include "testing/eventually.h"
#include "testing/log_capture.h"
#include "testing/running_program.h"
// After gtest: Xlib's None macro would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tavio::platform::clipboard {
namespace {

TEST(X11Clipboard, TextWrittenByOneClientIsReadByAnother) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  auto writer = open_x11_clipboard();
  auto reader = open_x11_clipboard();
  ASSERT_TRUE(writer && reader);
  const std::string text = "Blutdruck 120/80 — ok 😀";
  ASSERT_TRUE(set_clipboard_text(*writer, text, thread_pause()));
  auto read = reader->read();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, text);
  EXPECT_FALSE(read->other_formats);

  // The reader takes the selection over: the writer no longer answers with its old text.
  ASSERT_TRUE(reader->write_text("second"));
  std::string seen;
  for (int i = 0; i < 50; ++i) {
    auto now = writer->read();
    ASSERT_TRUE(now);
    seen = now->text.value_or("");
    if (seen == "second") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(seen, "second");
  ASSERT_TRUE(reader->clear());
  auto empty = writer->read();
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->text);
}

// A client that takes the clipboard back right after another took it reads the other's take only
// afterwards: it still holds the clipboard and serves what it wrote. The other's take is sent
// without waiting for it, so that it reaches the server while ours is on its way (where the
// server takes ours first, ours is written again).
TEST(X11Clipboard, TakingTheClipboardBackRightAfterAnotherTookItKeepsIt) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  auto ours = open_x11_clipboard();
  auto reader = open_x11_clipboard();
  Display* other = XOpenDisplay(nullptr);
  ASSERT_TRUE(ours && reader && other);
  const Window other_window =
      XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(other, "CLIPBOARD", False);
  int lost = 0;
  for (int round = 0; round < 20; ++round) {
    const std::string text = "ours " + std::to_string(round);
    ASSERT_TRUE(set_clipboard_text(*ours, "before", thread_pause()));
    XSetSelectionOwner(other, clipboard, other_window, CurrentTime);
    XFlush(other);
    ASSERT_TRUE(set_clipboard_text(*ours, text, thread_pause()));
    XSync(other, False);
    if (XGetSelectionOwner(other, clipboard) == other_window) {
      ASSERT_TRUE(set_clipboard_text(*ours, text, thread_pause()));
    }
    // Answered by our serving thread, which has read the other's take by then.
    auto read = reader->read();
    ASSERT_TRUE(read);
    if (read->text != text || !ours->holds_own_content()) ++lost;
  }
  EXPECT_EQ(lost, 0) << "rounds of 20 in which the clipboard taken back was no longer served";
  // A take-over that is real still ends our ownership.
  XSetSelectionOwner(other, clipboard, other_window, CurrentTime);
  XSync(other, False);
  EXPECT_TRUE(testing::eventually([&] { return !ours->holds_own_content(); }));
  XDestroyWindow(other, other_window);
  XCloseDisplay(other);
}

// A bare X client's first answer to a conversion of the clipboard: the property's type and bytes.
struct RawAnswer {
  std::string type;
  std::string bytes;
};
std::optional<RawAnswer> raw_first_answer(const char* target) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return std::nullopt;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom property = XInternAtom(d, "RAW_TEST", False);
  XConvertSelection(d, clipboard, XInternAtom(d, target, False), property, w, CurrentTime);
  XFlush(d);
  std::optional<RawAnswer> out;
  XEvent event;
  for (int i = 0; i < 200 && !out; ++i) {
    if (!XCheckTypedWindowEvent(d, w, SelectionNotify, &event)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (event.xselection.property != 0 &&
        XGetWindowProperty(d, w, property, 0, 1 << 20, False, AnyPropertyType, &type, &format,
                           &items, &after, &data) == Success) {
      char* name = XGetAtomName(d, type);
      const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
      out = RawAnswer{name ? name : "", std::string(reinterpret_cast<char*>(data), items * unit)};
      if (name) XFree(name);
      if (data) XFree(data);
    }
  }
  // The window goes without taking any chunk: the owner must give that transfer up by itself.
  XDestroyWindow(d, w);
  XCloseDisplay(d);
  return out;
}

TEST(X11Clipboard, LargeTextsGoInIncrChunksAndAnAbandonedTransferHarmsNoOtherReader) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  auto writer = open_x11_clipboard();
  auto reader = open_x11_clipboard();
  ASSERT_TRUE(writer && reader);
  std::string text;
  for (int line = 0; text.size() < (3u << 20) + 17; ++line) {
    text += "Zeile " + std::to_string(line) + " — Befund ✓\n";
  }
  ASSERT_TRUE(writer->write_text(text));

  auto raw = raw_first_answer("UTF8_STRING");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->type, "INCR");
  ASSERT_EQ(raw->bytes.size(), sizeof(long));
  EXPECT_EQ(*reinterpret_cast<const long*>(raw->bytes.data()), static_cast<long>(text.size()));

  for (int round = 0; round < 2; ++round) {
    auto read = reader->read();
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->text);
    EXPECT_EQ(read->text->size(), text.size());
    EXPECT_TRUE(*read->text == text);
    EXPECT_FALSE(read->other_formats);
  }

  // And the other way round: the second client owns a large text, the first reads it.
  const std::string back = text.substr(0, (1u << 20) + 3);
  ASSERT_TRUE(reader->write_text(back));
  std::optional<std::string> seen;
  for (int i = 0; i < 50 && seen != back; ++i) {
    auto read = writer->read();
    ASSERT_TRUE(read);
    seen = read->text;
    if (seen != back) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(seen == back);
}

// A bare requestor that follows INCR transfers by hand into one window and property, so that a
// test can give one up midway or leave its closing chunk where it is.
class IncrRequestor {
 public:
  IncrRequestor() : display_(XOpenDisplay(nullptr)), atoms_(display_) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
    XSync(display_, False);
  }
  ~IncrRequestor() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  // Asks for the text; true when the owner answered with an INCR transfer (its property taken).
  bool ask() {
    XSync(display_, False);
    XEvent event;
    while (XCheckWindowEvent(display_, window_, PropertyChangeMask, &event)) {
    }
    XConvertSelection(display_, atoms_.clipboard, atoms_.utf8, atoms_.property, window_,
                      CurrentTime);
    XFlush(display_);
    if (!wait([&] { return XCheckTypedWindowEvent(display_, window_, SelectionNotify, &event); }))
      return false;
    auto first = x11::take_property(display_, window_, atoms_.property);
    return first && first->type == atoms_.incr;
  }
  // Takes chunks until the closing empty one (`take_last`: deleting it too), or `most` of them;
  // the bytes they held.
  std::string chunks(bool take_last, int most = 1 << 20) {
    std::string out;
    for (int taken = 0; taken < most;) {
      XEvent event;
      if (!wait([&] {
            return XCheckTypedWindowEvent(display_, window_, PropertyNotify, &event) &&
                   event.xproperty.atom == atoms_.property &&
                   event.xproperty.state == PropertyNewValue;
          })) {
        return out;  // the owner sent nothing more
      }
      auto peek = read(False);
      if (!peek || peek->type == None) continue;  // the INCR property's own creation
      if (peek->bytes.empty()) {
        if (take_last) (void)read(True);
        return out;
      }
      out += x11::take_property(display_, window_, atoms_.property)->bytes;
      ++taken;
    }
    return out;
  }

 private:
  template <class Ready>
  bool wait(Ready ready) {
    for (int i = 0; i < 300; ++i) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::optional<x11::Property> read(Bool remove) {
    if (remove) return x11::take_property(display_, window_, atoms_.property);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window_, atoms_.property, 0, 1 << 20, False,
                           AnyPropertyType, &type, &format, &items, &after, &data) != Success) {
      return std::nullopt;
    }
    x11::Property out{type, format, data ? std::string(reinterpret_cast<char*>(data), items) : ""};
    if (data) XFree(data);
    return out;
  }

  Display* display_;
  x11::Atoms atoms_;
  Window window_ = 0;
};

std::string numbered_text(char tag, std::size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) text += tag + std::to_string(line) + '\n';
  text.resize(size);
  return text;
}

// The latest request into a window's property is the one served: a requestor that gave a
// transfer up midway, or left its closing chunk in place, gets the new text whole when it asks
// again, none of the earlier one.
TEST(X11Clipboard, ARequestAskedAgainIntoTheSameWindowAndPropertyGetsItsOwnBytes) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  auto writer = open_x11_clipboard();
  ASSERT_TRUE(writer);
  const std::string first = numbered_text('a', 300'000);
  const std::string second = numbered_text('b', 400'000);
  for (const bool gave_up : {true, false}) {
    SCOPED_TRACE(gave_up ? "given up after one chunk" : "closing chunk left in place");
    IncrRequestor requestor;
    ASSERT_TRUE(writer->write_text(first));
    ASSERT_TRUE(requestor.ask());
    if (gave_up) {
      EXPECT_EQ(requestor.chunks(true, 1), first.substr(0, 64u << 10));
      // The owner answers that deletion with the next chunk, which nobody takes.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } else {
      EXPECT_TRUE(requestor.chunks(false) == first);
    }
    ASSERT_TRUE(writer->write_text(second));
    ASSERT_TRUE(requestor.ask());
    const std::string got = requestor.chunks(true);
    EXPECT_EQ(got.size(), second.size());
    EXPECT_TRUE(got == second);
  }
}

// A bare clipboard owner on a connection of its own whose answers a test scripts: `answer` puts
// the form a request asks for into the requestor's property and says whether there was one;
// `other` sees every other event (an INCR reader's deletions).
class ScriptedOwner {
 public:
  using Answer = std::function<bool(Display*, const XSelectionRequestEvent&)>;
  using Other = std::function<void(Display*, const XEvent&)>;
  // Owns `selection` ("CLIPBOARD", or "CLIPBOARD_MANAGER" to stand in for a manager).
  ScriptedOwner(const char* selection, Answer answer, Other other = {})
      : display_(XOpenDisplay(nullptr)) {
    // A late answer may go to a window the reader has destroyed since.
    uia::x11::quiet_errors_of(display_);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    const Atom owned = XInternAtom(display_, selection, False);
    XSetSelectionOwner(display_, owned, window_, CurrentTime);
    XSync(display_, False);
    owns_ = XGetSelectionOwner(display_, owned) == window_;
    serving_ = std::thread([this, answer = std::move(answer), other = std::move(other)] {
      while (!stop_) {
        if (XPending(display_) == 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          continue;
        }
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != SelectionRequest) {
          if (other) other(display_, event);
          continue;
        }
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = answer(display_, request) ? request.property : 0;
        XSendEvent(display_, request.requestor, False, NoEventMask,
                   reinterpret_cast<XEvent*>(&reply));
        XFlush(display_);
      }
    });
  }
  ~ScriptedOwner() {
    stop_ = true;
    serving_.join();
    XDestroyWindow(display_, window_);
    uia::x11::forget_quiet_display(display_);
    XCloseDisplay(display_);
  }
  bool owns() const { return owns_; }

 private:
  Display* display_;
  Window window_ = 0;
  bool owns_ = false;
  std::atomic<bool> stop_{false};
  std::thread serving_;
};

void offer_targets(Display* d, const XSelectionRequestEvent& request, std::vector<Atom> offered) {
  XChangeProperty(d, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(offered.data()),
                  static_cast<int>(offered.size()));
}

// An owner that sends a form by INCR with nothing in it: the closing chunk alone names its type.
TEST(X11Clipboard, AnEmptyFormSentByIncrKeepsItsType) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  std::mutex mutex;
  std::vector<std::pair<Window, Atom>> waiting;  // INCR answers whose closing chunk is due
  auto answer = [&](Display* d, const XSelectionRequestEvent& request) {
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom html = XInternAtom(d, "text/html", False);
    if (request.target == XInternAtom(d, "TARGETS", False)) {
      offer_targets(d, request, {request.target, utf8, html});
    } else if (request.target == utf8) {
      XChangeProperty(d, request.requestor, request.property, utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>("Befund"), 6);
    } else if (request.target == html) {
      XSelectInput(d, request.requestor, PropertyChangeMask);
      const long size = 0;
      XChangeProperty(d, request.requestor, request.property, XInternAtom(d, "INCR", False), 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(&size), 1);
      std::lock_guard lock(mutex);
      waiting.emplace_back(request.requestor, request.property);
    } else {
      return false;
    }
    return true;
  };
  auto deleted = [&](Display* d, const XEvent& event) {
    if (event.type != PropertyNotify || event.xproperty.state != PropertyDelete) return;
    const std::pair<Window, Atom> key{event.xproperty.window, event.xproperty.atom};
    std::lock_guard lock(mutex);
    if (std::erase(waiting, key) == 0) return;
    XChangeProperty(d, key.first, key.second, XInternAtom(d, "text/html", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(""), 0);
    XFlush(d);
  };
  std::optional<ClipboardContent> read;
  {
    ScriptedOwner owner("CLIPBOARD", answer, deleted);
    ASSERT_TRUE(owner.owns());
    auto reader = open_x11_clipboard();
    ASSERT_TRUE(reader);
    auto got = reader->read();
    ASSERT_TRUE(got);
    read = std::move(*got);
  }
  EXPECT_TRUE(read->dropped.empty());
  EXPECT_EQ(read->forms, (std::vector<ClipboardForm>{{"UTF8_STRING", "UTF8_STRING", 8, "Befund"},
                                                    {"text/html", "text/html", 8, ""}}));
}

// What one client read is put back by another with every form: a third reads the same forms.
TEST(X11Clipboard, EveryFormReadComesBackAsItWas) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  auto first = open_x11_clipboard();
  auto second = open_x11_clipboard();
  auto reader = open_x11_clipboard();
  ASSERT_TRUE(first && second && reader);
  const ClipboardContent offered{"Befund",
                                 true,
                                 {{"text/html", "text/html", 8, "<b>Befund</b>"},
                                  {"UTF8_STRING", "UTF8_STRING", 8, "Befund"},
                                  {"image/png", "image/png", 8, std::string("\x89PNG\0\x01", 6)}}};
  ASSERT_TRUE(first->write_content(offered));
  auto read = second->read();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "Befund");
  EXPECT_TRUE(read->other_formats);
  EXPECT_EQ(read->forms, offered.forms);

  ASSERT_TRUE(set_clipboard_content(*second, *read, thread_pause()));
  std::optional<ClipboardContent> again;
  for (int i = 0; i < 50 && (!again || again->forms != offered.forms); ++i) {
    auto now = reader->read();
    ASSERT_TRUE(now);
    again = *now;
    if (again->forms != offered.forms) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(again->forms, offered.forms);
  auto html = raw_first_answer("text/html");
  ASSERT_TRUE(html);
  EXPECT_EQ(html->type, "text/html");
  EXPECT_EQ(html->bytes, "<b>Befund</b>");
}

// A bare owner that answers STRING only after the reader's wait for it is over, and UTF8_STRING
// soon after its request: the late STRING answer must not be taken for the UTF8_STRING one
// asked next.
TEST(X11Clipboard, ALateAnswerToAGivenUpFormIsNotTakenForTheNext) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  ScriptedOwner owner("CLIPBOARD", [](Display* d, const XSelectionRequestEvent& request) {
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    if (request.target == XInternAtom(d, "TARGETS", False)) {
      offer_targets(d, request, {request.target, XA_STRING, utf8});
      return true;
    }
    if (request.target != XA_STRING && request.target != utf8) return false;
    // STRING past the reader's wait; UTF8_STRING a moment after the request, which here is
    // right behind STRING's late answer.
    const bool late = request.target == XA_STRING;
    std::this_thread::sleep_for(std::chrono::milliseconds(late ? 800 : 100));
    const std::string text = late ? "late Latin-1 text" : "the UTF-8 text";
    XChangeProperty(d, request.requestor, request.property, request.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
    return true;
  });
  ASSERT_TRUE(owner.owns());
  auto reader = open_x11_clipboard();
  ASSERT_TRUE(reader);
  auto read = reader->read();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "the UTF-8 text");
}

// Every form back, as a third client reads it: `first` offers `offered`, `second` reads it and
// puts it back, and a third reads the same forms from `second`.
void expect_every_form_back(const ClipboardContent& offered) {
  auto first = open_x11_clipboard();
  auto second = open_x11_clipboard();
  auto reader = open_x11_clipboard();
  ASSERT_TRUE(first && second && reader);
  ASSERT_TRUE(first->write_content(offered));
  auto read = second->read();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, offered.text);
  EXPECT_TRUE(read->dropped.empty()) << read->dropped.size() << " forms not read";
  ASSERT_EQ(read->forms.size(), offered.forms.size());
  EXPECT_TRUE(read->forms == offered.forms);
  ASSERT_TRUE(set_clipboard_content(*second, *read, thread_pause()));
  auto again = reader->read();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->dropped.empty());
  ASSERT_EQ(again->forms.size(), offered.forms.size());
  EXPECT_TRUE(again->forms == offered.forms);
}

// A document copied with many forms beside its text (an office suite offers a few dozen).
TEST(X11Clipboard, AClipboardOfSeventyFormsBesideItsTextComesBackWhole) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  ClipboardContent offered{"Befund", true, {{"UTF8_STRING", "UTF8_STRING", 8, "Befund"}}};
  for (int i = 0; i < 70; ++i) {
    const std::string name = "application/x-tavio-form-" + std::to_string(i);
    offered.forms.push_back({name, name, 8, "form " + std::to_string(i)});
  }
  expect_every_form_back(offered);
}

// A 4K screenshot as a GTK program offers it: three 25 MB bitmaps among its forms.
TEST(X11Clipboard, AScreenshotsLargeFormsComeBackWhole) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  std::string bitmap(3840u * 2160u * 3u + 54u, '\0');
  for (std::size_t i = 0; i < bitmap.size(); ++i) bitmap[i] = static_cast<char>((i * 7919u) >> 3);
  ClipboardContent offered{
      std::nullopt,
      true,
      {{"image/png", "image/png", 8, std::string("\x89PNG", 4) + bitmap.substr(0, 6u << 20)},
       {"image/bmp", "image/bmp", 8, bitmap},
       {"image/x-bmp", "image/x-bmp", 8, bitmap},
       {"image/x-MS-bmp", "image/x-MS-bmp", 8, bitmap}}};
  expect_every_form_back(offered);
}

// A 4K picture copied from a GTK program: GTK offers 18 targets, encodes each form only when it
// is asked for (its TIFF takes seconds) and refuses its icon forms for so large a picture. Every
// form it gives comes back, the icon forms are named.
TEST(X11Clipboard, AGtkProgramsLargeImageComesBackWithEveryFormItGives) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  constexpr const char* kPython = "/usr/bin/python3";
  if (std::system("/usr/bin/python3 -c \"import gi; gi.require_version('Gtk', '3.0'); "
                  "from gi.repository import Gtk\" 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3-gi with GTK 3 is not installed";
  }
  constexpr const char* kOwner = R"PY(
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, Gdk, GdkPixbuf, GLib
w, h = 3840, 2160
pattern = bytes((i * 7919 >> 3) & 0xFF for i in range(w * 3 + 97))
rows = b"".join(pattern[y % 97:y % 97 + w * 3] for y in range(h))
picture = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(rows), GdkPixbuf.Colorspace.RGB, False, 8, w, h, w * 3)
Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_image(picture)
print("owned", flush=True)
Gtk.main()
)PY";
  tavio::testing::RunningProgram owner(kPython, {"-c", kOwner});
  ASSERT_TRUE(owner.wait_for_output("owned", std::chrono::seconds(60))) << owner.errors();
  auto second = open_x11_clipboard();
  auto reader = open_x11_clipboard();
  ASSERT_TRUE(second && reader);
  auto read = second->read();
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->text);
  const std::size_t bitmap = 3840u * 2160u * 3u + 54u;
  EXPECT_EQ(std::count_if(read->forms.begin(), read->forms.end(),
                          [&](const ClipboardForm& f) { return f.bytes.size() == bitmap; }),
            3);
  for (const char* wanted : {"image/png", "image/jpeg", "image/tiff"}) {
    EXPECT_TRUE(std::any_of(read->forms.begin(), read->forms.end(), [&](const ClipboardForm& f) {
      return f.target == wanted;
    })) << wanted;
  }
  // The names of GdkPixbuf's icon writer, which takes pictures of at most 256 pixels a side.
  EXPECT_EQ(read->dropped,
            (std::vector<std::string>{"image/x-icon", "image/x-ico", "image/x-win-bitmap",
                                      "image/vnd.microsoft.icon", "application/ico", "image/ico",
                                      "image/icon", "text/ico"}));
  ASSERT_TRUE(set_clipboard_content(*second, *read, thread_pause()));
  owner.terminate();
  auto again = reader->read();
  ASSERT_TRUE(again);
  ASSERT_EQ(again->forms.size(), read->forms.size());
  EXPECT_TRUE(again->forms == read->forms);
}

// A bare clipboard owner (or clipboard manager) on a connection of its own: it serves the forms
// it holds, refuses every other target it lists, and, as a clipboard manager, refuses to save.
class BareOwner {
 public:
  BareOwner(const char* selection, std::map<std::string, std::string> forms,
            std::vector<std::string> refused)
      : owner_(selection, [forms = std::move(forms), refused = std::move(refused)](
                              Display* d, const XSelectionRequestEvent& request) {
          if (request.target == XInternAtom(d, "TARGETS", False)) {
            std::vector<Atom> offered = {request.target};
            for (const auto& [name, bytes] : forms)
              offered.push_back(XInternAtom(d, name.c_str(), False));
            for (const auto& name : refused) offered.push_back(XInternAtom(d, name.c_str(), False));
            offer_targets(d, request, offered);
            return true;
          }
          const auto it = forms.find(x11::atom_name(d, request.target));
          if (it == forms.end()) return false;
          XChangeProperty(d, request.requestor, request.property, request.target, 8,
                          PropModeReplace, reinterpret_cast<const unsigned char*>(it->second.data()),
                          static_cast<int>(it->second.size()));
          return true;
        }) {}

 private:
  ScriptedOwner owner_;
};

// A GTK image offers icon forms it cannot encode for a large picture: those are named, in the
// content and the log, and every form it gave is kept.
TEST(X11Clipboard, FormsTheOwnerWillNotGiveAreNamedAndTheOthersKept) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  testing::LogCapture logs;
  BareOwner owner("CLIPBOARD", {{"UTF8_STRING", "Befund"}, {"image/png", "\x89PNG"}},
                  {"image/x-icon", "image/ico"});
  auto reader = open_x11_clipboard();
  ASSERT_TRUE(reader);
  auto read = reader->read();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "Befund");
  ASSERT_EQ(read->forms.size(), 2u);
  EXPECT_EQ(read->dropped, (std::vector<std::string>{"image/x-icon", "image/ico"}));
  EXPECT_TRUE(
      logs.contains("Read 2 of 4 clipboard forms; not read: image/x-icon (not given), "
                    "image/ico (not given)"));
}

// Past a bound the forms read so far are kept, not given up for the text alone.
TEST(X11Clipboard, FormsPastABoundAreNamedAndThoseWithinKept) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  testing::LogCapture logs;
  BareOwner owner("CLIPBOARD",
                  {{"image/bmp", "BM"}, {"text/html", "<b>Befund</b>"}, {"image/png", "png"}}, {});
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const x11::Atoms atoms(d);
  const ClipboardContent read = x11::read_selection_owner(d, atoms, {.forms = 2});
  XCloseDisplay(d);
  EXPECT_EQ(read.forms.size(), 2u);
  ASSERT_EQ(read.dropped.size(), 1u);
  EXPECT_TRUE(logs.contains("Read 2 of 3 clipboard forms; not read: " + read.dropped[0] +
                            " (past the form bound)"));
}

TEST(X11Clipboard, AClipboardManagersRefusalAtExitIsToldAsARefusal) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  testing::LogCapture logs;
  BareOwner manager("CLIPBOARD_MANAGER", {}, {});
  auto writer = open_x11_clipboard();
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write_text("Befund"));
  writer->hand_over_at_exit();
  EXPECT_TRUE(logs.contains("The clipboard manager refused the clipboard"));
  EXPECT_FALSE(logs.contains("Handed the clipboard"));
}

TEST(X11Clipboard, StringIsServedAsLatin1) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  auto writer = open_x11_clipboard();
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write_text("Grüße ✓"));
  auto raw = raw_first_answer("STRING");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->type, "STRING");
  EXPECT_EQ(raw->bytes,
            "Gr\xFC\xDF"
            "e ?");
  auto utf8 = raw_first_answer("UTF8_STRING");
  ASSERT_TRUE(utf8);
  EXPECT_EQ(utf8->type, "UTF8_STRING");
  EXPECT_EQ(utf8->bytes, "Grüße ✓");
}

}  // namespace
}  // namespace tavio::platform::clipboard
