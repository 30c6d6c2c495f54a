// Window operations and window events on real GTK windows under a window manager.

#include <glib.h>

#include "shell/gtk/gui_test_harness.h"
#include "shell/origin.h"

namespace tavio::shell::gtk::test {
namespace {

// A frameless 400x300 window at a known place. Without a frame, inner and outer geometry agree, so
// the tests can compare exact numbers.
WindowConfig config(std::string label) {
  WindowConfig c;
  c.label = std::move(label);
  c.size = {400, 300};
  c.decorations = false;
  c.position = LogicalPosition{60, 80};
  return c;
}

class WindowTest : public GtkBackendTest {
 protected:
  void SetUp() override {
    GtkBackendTest::SetUp();
    host_.serve_app("/index.html", {200, "text/html", "<!doctype html><body>w</body>", {}});
  }

  // Waits until the window reports a size of `size` (and returns the last reported size).
  bool wait_for_size(NativeWindow& w, PhysicalSize size) {
    return wait_until([&] {
      // A failed query counts as not there yet, so a destroyed window makes the wait run out
      // instead of dereferencing an error.
      auto s = w.inner_size();
      return s && *s == size;
    });
  }

  bool wait_mapped(NativeWindow& w) {
    // Needs a live window, because the accessor returns null once it is destroyed. Mapping happens
    // some time after show, and until then outer_rect ignores the frame.
    return wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk_window_for_test(w))); });
  }
};

TEST_F(WindowTest, SizeAndPositionFollowRequestsAndAreReportedAsEvents) {
  run([&] {
    NativeWindow& w = open(config("main"));
    ASSERT_TRUE(wait_mapped(w));
    // The tests compare physical results with logical requests, which are the same numbers at
    // scale 1 alone, so another scale stops the test here.
    ASSERT_EQ(w.scale_factor(), 1.0);
    ASSERT_TRUE(wait_for_size(w, {400, 300}));

    ASSERT_TRUE(w.set_size({520, 340}).has_value());
    ASSERT_TRUE(wait_until([&] {
      // Looks through all events instead of the last one, since other sizes may be reported before
      // and after the requested one.
      for (const auto& [label, e] : host_.events) {
        if (auto* r = std::get_if<window_events::Resized>(&e);
            r && r->inner_size == PhysicalSize{520, 340}) {
          return true;
        }
      }
      return false;
    }));
    EXPECT_EQ(w.inner_size(), PhysicalSize(520, 340));

    ASSERT_TRUE(w.set_position({150, 120}).has_value());
    ASSERT_TRUE(wait_until([&] {
      for (const auto& [label, e] : host_.events) {
        if (auto* m = std::get_if<window_events::Moved>(&e);
            m && m->outer_position == PhysicalPosition{150, 120}) {
          return true;
        }
      }
      return false;
    }));
    // Without a frame the client area is the whole window.
    EXPECT_EQ(w.outer_position(), PhysicalPosition(150, 120));
    EXPECT_EQ(w.inner_position(), PhysicalPosition(150, 120));
    // Dereferenced without a check because the waits above have shown that the window answers.
    EXPECT_EQ(*w.outer_size(), *w.inner_size());
  });
}

// set_min_size has to grow the window by itself, set_size has to clamp, and clearing the minimum
// has to remove the hint from the window manager as well.
TEST_F(WindowTest, MinimumSizeHoldsForProgramAndWindowManager) {
  run([&] {
    NativeWindow& w = open(config("main"));
    ASSERT_TRUE(wait_mapped(w));
    ASSERT_TRUE(wait_for_size(w, {400, 300}));
    // Raising the minimum above the current size grows the window.
    ASSERT_TRUE(w.set_min_size(LogicalSize{450, 420}).has_value());
    EXPECT_TRUE(wait_for_size(w, {450, 420}));
    // A smaller size is raised to the minimum, axis by axis.
    ASSERT_TRUE(w.set_size({200, 600}).has_value());
    EXPECT_TRUE(wait_for_size(w, {450, 600}));
    // Without the minimum the window may shrink again.
    ASSERT_TRUE(w.set_min_size(std::nullopt).has_value());
    // Smaller than the former minimum of 450x420 on both axes, so a hint left behind would show.
    ASSERT_TRUE(w.set_size({320, 240}).has_value());
    EXPECT_TRUE(wait_for_size(w, {320, 240}));
  });
}

TEST_F(WindowTest, AWindowTheUserCannotResizeCanStillBeResizedByTheProgram) {
  run([&] {
    auto c = config("widget");
    c.resizable = false;
    NativeWindow& w = open(c);
    ASSERT_TRUE(wait_mapped(w));
    ASSERT_TRUE(wait_for_size(w, {400, 300}));
    EXPECT_EQ(w.is_resizable(), false);
    // Larger than the opening size on both axes, so a maximum hint still at 400x300 would hold it
    // back. The next step shrinks to 300x500 and does the same for a minimum left at 480x900.
    ASSERT_TRUE(w.set_size({480, 900}).has_value());
    EXPECT_TRUE(wait_for_size(w, {480, 900}));
    ASSERT_TRUE(w.set_size({300, 500}).has_value());
    EXPECT_TRUE(wait_for_size(w, {300, 500}));
    // Once the user may resize it, the program's last size is no floor.
    ASSERT_TRUE(w.set_resizable(true).has_value());
    // Below the last fixed size of 300x500 on both axes, so it fails if set_resizable leaves the
    // old equal hints in place.
    ASSERT_TRUE(w.set_size({250, 200}).has_value());
    EXPECT_TRUE(wait_for_size(w, {250, 200}));
  });
}

TEST_F(WindowTest, WindowsTheUserCannotResizeOpenAtTheirDefinedSizeEvenWhenSmall) {
  run([&] {
    // Down to 150x40, far below the usual 400x300, to show that neither the web view nor GTK
    // enlarges a small fixed window.
    const LogicalSize sizes[] = {{320, 60}, {420, 120}, {680, 248}, {150, 40}};
    std::vector<NativeWindow*> windows;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
      auto c = config("fixed" + std::to_string(i));
      c.resizable = false;
      c.size = sizes[i];
      c.position = LogicalPosition{10.0 + 200 * static_cast<double>(i), 500};
      // Keeps the address of each handle while more windows open, so it relies on open() returning
      // references that stay valid.
      windows.push_back(&open(c));
    }
    for (std::size_t i = 0; i < windows.size(); ++i) {
      ASSERT_TRUE(wait_mapped(*windows[i]));
      // At scale 1 the logical and physical sizes are equal, for example 320x60.
      PhysicalSize expected = to_physical(sizes[i], 1.0);
      EXPECT_TRUE(wait_for_size(*windows[i], expected))
          << sizes[i].width << "x" << sizes[i].height << " came out "
          << windows[i]->inner_size()->width << "x" << windows[i]->inner_size()->height;
    }
  });
}

TEST_F(WindowTest, FramedWindowsTellTheClientAreaFromTheWholeWindow) {
  run([&] {
    auto c = config("framed");
    c.decorations = true;
    NativeWindow& w = open(c);
    ASSERT_TRUE(wait_mapped(w));
    // The frame's extents arrive after mapping. Until then outer_rect gives the client area and
    // both heights are equal, so the test polls until the title bar makes a difference.
    ASSERT_TRUE(wait_until([&] {
      auto outer = w.outer_size();
      auto inner = w.inner_size();
      return outer && inner && outer->height > inner->height;
    })) << "the window manager draws a title bar";
    auto outer = *w.outer_position();
    auto inner = *w.inner_position();
    // The title bar pushes the client area down, so y must be strictly greater. Side borders may
    // have no width, so x may be equal.
    EXPECT_GT(inner.y, outer.y);
    EXPECT_GE(inner.x, outer.x);
  });
}

TEST_F(WindowTest, MaximiseAndMinimiseAreCarriedOutAndReported) {
  run([&] {
    auto c = config("main");
    c.decorations = true;
    NativeWindow& w = open(c);
    ASSERT_TRUE(wait_mapped(w));
    EXPECT_EQ(w.is_maximized(), false);
    ASSERT_TRUE(w.maximize().has_value());
    // The window manager carries out each of these requests in its own time, so every step waits
    // for the state to change before the next one starts.
    ASSERT_TRUE(wait_until([&] { return w.is_maximized() == true; }));
    auto monitor = w.current_monitor();
    // The first check is for the query's success, the second for a monitor being found.
    ASSERT_TRUE(monitor && *monitor);
    // A maximised window covers at least most of the work area.
    EXPECT_TRUE(wait_until([&] {
      auto s = w.outer_size();
      return s && s->width == (*monitor)->work_area.size.width;
    }));
    ASSERT_TRUE(w.unmaximize().has_value());
    ASSERT_TRUE(wait_until([&] { return w.is_maximized() == false; }));

    ASSERT_TRUE(w.minimize().has_value());
    ASSERT_TRUE(wait_until([&] { return w.is_minimized() == true; }));
    ASSERT_TRUE(w.unminimize().has_value());
    ASSERT_TRUE(wait_until([&] { return w.is_minimized() == false; }));
  });
}

TEST_F(WindowTest, VisibilityFocusAndFlagsFollowTheOperations) {
  run([&] {
    auto hidden = config("widget");
    // A window that is not shown is still realized, which is why the queries below can answer for
    // it.
    hidden.visible = false;
    hidden.focus = false;
    hidden.always_on_top = true;
    hidden.skip_taskbar = true;
    // An empty title has to stay empty, while the other window, whose title is not set, gets the
    // default one.
    hidden.title = "";
    NativeWindow& widget = open(hidden);
    NativeWindow& main = open(config("main"));
    ASSERT_TRUE(wait_mapped(main));
    EXPECT_EQ(widget.is_visible(), false);
    EXPECT_EQ(widget.is_always_on_top(), true);
    EXPECT_EQ(widget.title(), "");
    EXPECT_EQ(main.title(), std::string(kDefaultWindowTitle));

    // The main window takes the focus first, so that the later change to the other window is a
    // real handover.
    ASSERT_TRUE(main.set_focus().has_value());
    ASSERT_TRUE(wait_until([&] { return main.is_focused() == true; }));

    ASSERT_TRUE(widget.show().has_value());
    ASSERT_TRUE(wait_mapped(widget));
    EXPECT_EQ(widget.is_visible(), true);
    ASSERT_TRUE(widget.set_focus().has_value());
    // Both conditions have to hold at the same moment: one window gains the focus and the other
    // loses it.
    ASSERT_TRUE(
        wait_until([&] { return widget.is_focused() == true && main.is_focused() == false; }));
    // At least one, because the focus may come and go more than once on the way.
    EXPECT_GE(host_.count_events<window_events::Focused>("widget"), 1);

    ASSERT_TRUE(widget.hide().has_value());
    // Needs no wait, since is_visible reads the widget's own flag, which hide() changes at once.
    EXPECT_EQ(widget.is_visible(), false);

    ASSERT_TRUE(widget.set_always_on_top(false).has_value());
    EXPECT_EQ(widget.is_always_on_top(), false);
    ASSERT_TRUE(widget.set_title("Dictation").has_value());
    EXPECT_EQ(widget.title(), "Dictation");
    ASSERT_TRUE(widget.set_resizable(false).has_value());
    EXPECT_EQ(widget.is_resizable(), false);
    ASSERT_TRUE(widget.set_decorations(true).has_value());
    EXPECT_EQ(widget.is_decorated(), true);
  });
}

TEST_F(WindowTest, CenteringPlacesTheWindowInTheMiddleOfTheWorkArea) {
  run([&] {
    NativeWindow& w = open(config("overlay"));
    ASSERT_TRUE(wait_mapped(w));
    ASSERT_TRUE(wait_for_size(w, {400, 300}));
    ASSERT_TRUE(w.center().has_value());
    // Copies the monitor out of the temporary result, because area refers into it afterwards.
    auto monitor = **w.current_monitor();
    const auto& area = monitor.work_area;
    // The widths are cast to int so that the subtraction is signed. A 1280x800 work area at the
    // origin gives 440,250, well away from the 60,80 where the window opens.
    PhysicalPosition expected{area.position.x + (static_cast<int>(area.size.width) - 400) / 2,
                              area.position.y + (static_cast<int>(area.size.height) - 300) / 2};
    EXPECT_TRUE(wait_until([&] { return w.outer_position() == expected; }))
        << "at " << w.outer_position()->x << "," << w.outer_position()->y;
  });
}

TEST_F(WindowTest, MonitorsDescribeTheScreenInPhysicalPixels) {
  run([&] {
    auto monitors = backend_->available_monitors();
    ASSERT_TRUE(monitors.has_value());
    ASSERT_FALSE(monitors->empty());
    for (const auto& m : *monitors) {
      EXPECT_GT(m.size.width, 0u);
      EXPECT_GT(m.size.height, 0u);
      EXPECT_GE(m.scale_factor, 1.0);
      // The work area lies inside the monitor.
      EXPECT_GE(m.work_area.position.x, m.position.x);
      EXPECT_GE(m.work_area.position.y, m.position.y);
      // Cast to int because monitors to the left of or above the origin have negative positions,
      // which would wrap in unsigned arithmetic.
      EXPECT_LE(m.work_area.position.x + static_cast<int>(m.work_area.size.width),
                m.position.x + static_cast<int>(m.size.width));
      EXPECT_LE(m.work_area.position.y + static_cast<int>(m.work_area.size.height),
                m.position.y + static_cast<int>(m.size.height));
    }
    auto primary = backend_->primary_monitor();
    ASSERT_TRUE(primary && *primary);
    // The primary monitor is compared by value, so it must match an entry of the list in all the
    // fields that equality covers.
    EXPECT_NE(std::find(monitors->begin(), monitors->end(), **primary), monitors->end());

    NativeWindow& w = open(config("main"));
    ASSERT_TRUE(wait_mapped(w));
    auto current = w.current_monitor();
    ASSERT_TRUE(current && *current);
    EXPECT_NE(std::find(monitors->begin(), monitors->end(), **current), monitors->end());

    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    // Moves the real pointer. The move goes through the display server, hence the wait below, and
    // at scale 1 the reported physical position has the same numbers.
    gdk_device_warp(pointer, gdk_display_get_default_screen(display), 321, 234);
    EXPECT_TRUE(wait_until([&] {
      return backend_->cursor_position() == PhysicalPosition{321, 234};
    }));
  });
}

TEST_F(WindowTest, CloseRequestsGoToTheCoreWhichDecides) {
  run([&] {
    // The host now takes note of close requests without destroying the window, like a core whose
    // handler prevents the close.
    host_.destroy_on_close_request = false;
    NativeWindow& kept = open(config("kept"));
    ASSERT_TRUE(wait_mapped(kept));
    gtk_window_close(gtk_window_for_test(kept));  // as the window manager's close button does
    ASSERT_TRUE(
        wait_until([&] { return host_.count_events<window_events::CloseRequested>("kept") == 1; }));
    // Gives a wrongly following destruction time to happen before the test checks that there was
    // none.
    pump_for(std::chrono::milliseconds(100));
    EXPECT_EQ(kept.is_visible(), true);
    EXPECT_EQ(host_.count_events<window_events::Destroyed>("kept"), 0);

    host_.destroy_on_close_request = true;
    // The same request again, this time with a host that agrees, so Destroyed must follow.
    gtk_window_close(gtk_window_for_test(kept));
    ASSERT_TRUE(
        wait_until([&] { return host_.count_events<window_events::Destroyed>("kept") == 1; }));
  });
}

TEST_F(WindowTest, ADestroyedWindowAnswersWindowNotFoundAndItsLabelIsFreeAgain) {
  run([&] {
    NativeWindow& w = open(config("gone"));
    ASSERT_TRUE(w.destroy().has_value());
    // Checked without waiting, because destroy() reports the event before it returns.
    EXPECT_EQ(host_.count_events<window_events::Destroyed>("gone"), 1);

    // A generic lambda, since each operation returns a different result type.
    auto not_found = [](const auto& result) {
      return !result.has_value() && result.error().kind == ErrorKind::window_not_found;
    };
    EXPECT_TRUE(not_found(w.scale_factor()));
    EXPECT_TRUE(not_found(w.current_monitor()));
    EXPECT_TRUE(not_found(w.inner_position()));
    EXPECT_TRUE(not_found(w.outer_size()));
    EXPECT_TRUE(not_found(w.is_maximized()));
    EXPECT_TRUE(not_found(w.title()));
    EXPECT_TRUE(not_found(w.show()));
    // 10x10 is a valid size, so the error has to come from the check for a live window and not
    // from the one on the argument.
    EXPECT_TRUE(not_found(w.set_size({10, 10})));
    EXPECT_TRUE(not_found(w.set_ignore_cursor_events(true)));
    EXPECT_TRUE(not_found(w.start_dragging()));
    EXPECT_TRUE(not_found(w.start_resize_dragging()));
    EXPECT_TRUE(not_found(w.destroy()));
    EXPECT_TRUE(not_found(w.post_to_page("{}")));
    bool answered = false;
    w.popup_menu({{PopupMenuItem::item("a", "A")}}, [&](Result<PopupMenuChoice> choice) {
      answered = true;
      EXPECT_TRUE(not_found(choice));
    });
    // Checked directly after the call: for a destroyed window the callback runs before popup_menu
    // returns, which also keeps the captured local valid.
    EXPECT_TRUE(answered);

    auto again = backend_->create_window(config("gone"));
    EXPECT_TRUE(again.has_value());
    // The label is taken by the window created just above, so this attempt must fail, while the
    // one before it succeeded after the destruction.
    auto twice = backend_->create_window(config("gone"));
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error().kind, ErrorKind::window_exists);
  });
}

TEST_F(WindowTest, TheWebViewTellsItsAddressAndLoadsAnother) {
  host_.serve_app("/overlay", {200, "text/html", "<!doctype html><body>o</body>", {}});
  run([&] {
    NativeWindow& w = open(config("main"));
    // Waits for the first load to finish, so that it cannot be mixed up with the navigation that
    // follows.
    ASSERT_TRUE(wait_until([&] { return host_.finished_loading("main"); }));
    EXPECT_EQ(w.url().value_or(""), app_url("index.html"));
    ASSERT_TRUE(w.navigate(app_url("overlay")).has_value());
    ASSERT_TRUE(wait_until([&] {
      for (const auto& [label, load] : host_.loads) {
        // Compares phase and address, because the finished event of the first page is in the list
        // as well.
        if (load.phase == PageLoad::Phase::finished && load.url == app_url("overlay")) return true;
      }
      return false;
    }));
    EXPECT_EQ(w.url().value_or(""), app_url("overlay"));
  });
}

}  // namespace
}  // namespace tavio::shell::gtk::test
