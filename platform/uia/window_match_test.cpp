// Which of an application's same-titled accessible windows is the X window a search names.

#include "platform/uia/window_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavio::platform::uia {
namespace {

TEST(WindowMatch, TheFrameOfTheWindowIsTheOneWhoseExtentsOrStateTellIt) {
  // Two windows of one size, side by side; decorations of 1 px and a 20 px title bar.
  const WindowPlace left{{99, 80, 501, 421}, {100, 100, 500, 420}, false};
  const WindowPlace right_active{{599, 80, 1001, 421}, {600, 100, 1000, 420}, true};
  const ReportedFrame at_left{{99, 80, 501, 421}, false, false};
  const ReportedFrame at_right_content{{600, 100, 1000, 420}, false, true};
  const ReportedFrame relative{{0, 0, 400, 320}, true, false};
  const ReportedFrame relative_active{{0, 0, 400, 320}, true, true};
  struct Case {
    const char* label;
    std::vector<ReportedFrame> frames;
    WindowPlace window;
    std::optional<std::size_t> expected;
  };
  const std::vector<Case> cases = {
      {"screen extents of the frame tell it", {at_right_content, at_left}, left, 1},
      {"screen extents of the content tell it", {at_left, at_right_content}, right_active, 1},
      {"window-relative, one size: the active one", {relative, relative_active}, right_active, 1},
      {"window-relative, one size, the window not active: the frame that is not either",
       {relative_active, relative},
       left,
       1},
      {"window-relative, one size, none active", {relative, relative}, right_active, std::nullopt},
      {"nothing agrees and nothing active", {at_left, at_left}, WindowPlace{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(frame_of_window(c.frames, c.window), c.expected);
  }
}

}  // namespace
}  // namespace tavio::platform::uia
