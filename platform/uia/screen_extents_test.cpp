// Rectangles of toolkits that answer window-relative extents for the screen, moved by their
// top-level window's place; everything else left as the application answered it.

#include "platform/uia/screen_extents.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>

#include "platform/uia/sim/sim_platform.h"

namespace tavio::platform::uia {
namespace {

using Toplevel = ReportedExtents::Toplevel;

Toplevel toplevel(std::uint32_t pid, std::string title, Point reported = {},
                  ReportedFrame frame = {}) {
  return {.process_id = pid,
          .title = std::move(title),
          .reported = reported,
          .frame = frame,
          .identity = nullptr};
}

TEST(ScreenExtents, WindowRelativeAnswersMoveByTheirToplevelsPlace) {
  const Rect button{16, 288, 71, 328};
  struct Case {
    const char* label;
    std::optional<Toplevel> same_in_window;
    std::optional<Point> origin;
    Rect expected;
  };
  const std::vector<Case> cases = {
      {"screen and window extents differ: already on the screen", std::nullopt, Point{777, 304},
       button},
      {"the same for both: moved by the window's place", toplevel(7, "Calculator"), Point{777, 304},
       Rect{793, 592, 848, 632}},
      {"the top-level already answers its place: screen extents for both questions",
       toplevel(7, "Calculator", {777, 304}), Point{777, 304}, button},
      {"no window found for it", toplevel(7, "Calculator"), std::nullopt, button},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(to_screen({button, c.same_in_window}, c.origin), c.expected);
  }
}

TEST(ScreenExtents, AnswersThatSumPast32BitsAreClampedNotWrapped) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    const char* label;
    std::int32_t x, width;
    Rect expected;
  };
  for (const Case& c :
       {Case{"at the last coordinate, one wide", kMax, 1, {kMax, 0, kMax, 5}},
        Case{"at the first coordinate, a negative width", kMin, -1, {kMin, 0, kMin, 5}},
        Case{"an ordinary place", 16, 55, {16, 0, 71, 5}}}) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(rect_of_extent(c.x, 0, c.width, 5), c.expected);
    EXPECT_EQ(rect_of_extent(0, c.x, 5, c.width), (Rect{0, c.expected.left, 5, c.expected.right}));
  }
  // Moved by its window's place past the last coordinate.
  const ReportedExtents far{Rect{2147483547, 2147483547, 2147483557, 2147483557},
                            toplevel(7, "Calculator")};
  EXPECT_EQ(to_screen(far, Point{200, 200}), (Rect{kMax, kMax, kMax, kMax}));
  const ReportedExtents near_first{Rect{kMin + 50, 0, kMin + 60, 10}, toplevel(7, "Calculator")};
  EXPECT_EQ(to_screen(near_first, Point{-200, 0}), (Rect{kMin, 0, kMin, 10}));
}

TEST(ScreenExtents, TheToplevelIsTheProcesssWindowOfThatTitleOrItsOnlyOne) {
  auto sim = sim::make_sim_platform();
  sim.windows->add({.handle = 1, .process_id = 7, .title = "Other", .bounds = Rect{5, 5, 50, 50}});
  sim.windows->add(
      {.handle = 2, .process_id = 7, .title = "Calculator", .bounds = Rect{777, 304, 900, 900}});
  sim.windows->add(
      {.handle = 3, .process_id = 8, .title = "Alone", .bounds = Rect{10, 20, 30, 40}});
  auto& windows = *sim.windows;
  EXPECT_EQ(toplevel_content_origin(windows, toplevel(7, "Calculator")), (Point{777, 304}));
  // Two windows and none of that title: which one is unknown.
  EXPECT_EQ(toplevel_content_origin(windows, toplevel(7, "Gone")), std::nullopt);
  EXPECT_EQ(toplevel_content_origin(windows, toplevel(8, "Renamed")), (Point{10, 20}));
  EXPECT_EQ(toplevel_content_origin(windows, toplevel(9, "Alone")), std::nullopt);
  sim.windows->fail_listing("no window manager");
  EXPECT_EQ(toplevel_content_origin(windows, toplevel(7, "Calculator")), std::nullopt);
}

// A toolkit that answers window-relative extents: of same-titled windows, the one of its size,
// or of the same size the one whose active state is the frame's; otherwise none rather than the
// first.
TEST(ScreenExtents, OfSameTitledWindowsTheToplevelIsTheOneItsFrameAgreesWith) {
  auto sim = sim::make_sim_platform();
  for (const auto& [handle, bounds] : {std::pair<WindowHandle, Rect>{1, {0, 0, 400, 300}},
                                       {2, {500, 0, 900, 300}},
                                       {3, {0, 400, 600, 700}}}) {
    sim.windows->add({.handle = handle, .process_id = 7, .title = "Notes", .bounds = bounds});
  }
  auto& windows = *sim.windows;
  const auto relative = [](std::int32_t width, std::int32_t height, bool active) {
    return ReportedFrame{Rect{0, 0, width, height}, true, active};
  };
  EXPECT_EQ(toplevel_content_origin(windows, toplevel(7, "Notes", {}, relative(600, 300, false))),
            (Point{0, 400}));
  // Windows 1 and 2 have one size: neither is told while neither is active.
  EXPECT_EQ(toplevel_content_origin(windows, toplevel(7, "Notes", {}, relative(400, 300, false))),
            std::nullopt);
  ASSERT_TRUE(windows.focus(2).has_value());
  EXPECT_EQ(toplevel_content_origin(windows, toplevel(7, "Notes", {}, relative(400, 300, true))),
            (Point{500, 0}));
  // Of the two, the frame that is not active is the window that is not.
  EXPECT_EQ(toplevel_content_origin(windows, toplevel(7, "Notes", {}, relative(400, 300, false))),
            (Point{0, 0}));
  // A size none of them has tells nothing either.
  EXPECT_EQ(toplevel_content_origin(windows, toplevel(7, "Notes", {}, relative(10, 10, true))),
            std::nullopt);
}

}  // namespace
}  // namespace tavio::platform::uia
