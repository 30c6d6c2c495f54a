/*
 * Checks which point of an element gets clicked, using a pretend desktop of stacked rectangles in
 * place of a window system. The desktop hands out a ClickAim whose window_at closure answers from
 * those rectangles and records each point asked about. point_on_own_window walks the candidates
 * through that closure, and the tests compare the chosen point, the refusal or the record of
 * questions. The closure refers back to its desktop, which therefore has to outlive every use of
 * the aim.
 */
#include "plugins/rpa/commands/click_point.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tavio::rpa {
namespace {

using platform::uia::Point;
using platform::uia::Query;
using platform::uia::WindowAtPoint;

// A desktop of rectangles, topmost first; none where no window is.
struct Desk {
  struct Placed {
    platform::uia::Rect rect;
    WindowAtPoint window;
  };
  // Taken by value, so a test can pass its table row and still read that row's windows afterwards.
  explicit Desk(std::vector<Placed> placed) : windows(std::move(placed)) {}
  std::vector<Placed> windows;
  // Every point asked about, in order, including those that got no answer.
  std::vector<Point> asked;
  bool cannot_tell = false;
  // Counted from zero: with 1, the centre is answered and everything after it is not.
  std::optional<std::size_t> cannot_tell_from;  // the first question left unanswered

  ClickAim aim(ClickOwner owner) {
    // The return type is spelled out because the branches return different types: an error, a
    // window, or an empty optional.
    return {owner, [this](Point p) -> Query<std::optional<WindowAtPoint>> {
              asked.push_back(p);
              // The point is already recorded, so size() is this question's number counted from
              // one. With a limit of 1 the first question passes (1 > 1 is false) and the second
              // fails.
              if (cannot_tell || (cannot_tell_from && asked.size() > *cannot_tell_from)) {
                return std::unexpected(std::string("cannot tell"));
              }
              for (const auto& w : windows) {
                // Right and bottom edges are exclusive, so windows that merely touch never share a
                // point. The first hit wins, which makes list order the stacking order.
                if (p.x >= w.rect.left && p.x < w.rect.right && p.y >= w.rect.top &&
                    p.y < w.rect.bottom) {
                  return std::optional<WindowAtPoint>(w.window);
                }
              }
              // No window here is an answer, unlike the error above: point_on_own_window treats it
              // as a point that is not the owner's and goes on looking.
              return std::optional<WindowAtPoint>();
            }};
  }
};

constexpr BoundingRect kElement{100, 200, 200, 100};  // centre (200, 250)
const WindowAtPoint kEditor{0x400001, 700, "notes.txt - Editor"};
// Shares only the process with kEditor, so it can be recognised as the element's own by process
// and not by handle.
const WindowAtPoint kEditorMenu{0x400050, 700, ""};
const WindowAtPoint kCover{0x600001, 900, "Incoming call"};

bool inside(const CursorPosition& p, const platform::uia::Rect& r) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

TEST(ClickPoint, TheCentreComesFirstAndEveryCandidateIsInsideOnce) {
  // Small rectangles make the eighths collide. For 1 by 1 all 25 points fall on (5, 5), leaving
  // one; for 3 by 40 the five columns shrink to x = 0, 1 and 2, leaving 15.
  for (const BoundingRect rect : {kElement, BoundingRect{5, 5, 1, 1}, BoundingRect{0, 0, 3, 40}}) {
    const auto points = click_candidates(rect);
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points.front(), (CursorPosition{rect.x + rect.width / 2, rect.y + rect.height / 2}));
    for (std::size_t i = 0; i < points.size(); ++i) {
      EXPECT_GE(points[i].x, rect.x);
      EXPECT_LT(points[i].x, rect.x + rect.width);
      EXPECT_GE(points[i].y, rect.y);
      EXPECT_LT(points[i].y, rect.y + rect.height);
      for (std::size_t j = i + 1; j < points.size(); ++j) EXPECT_NE(points[i], points[j]);
    }
  }
  // Here all five columns and rows differ, and the separately computed centre equals the middle
  // grid point, so the total is 25 and not 26.
  EXPECT_EQ(click_candidates(kElement).size(), 25u);
}

TEST(ClickPoint, AClickGoesOnlyWhereTheElementsOwnApplicationIsOnTop) {
  const platform::uia::Rect whole{0, 0, 1000, 1000};
  // Over the middle of the element, leaving its left part free.
  const platform::uia::Rect middle{160, 180, 400, 400};
  struct Case {
    const char* label;
    std::vector<Desk::Placed> windows;
    ClickOwner owner;
    std::optional<platform::uia::Rect> lands_in;  // none: refused
  };
  // With the cover over the middle, the centre (200, 250), then (200, 225) and (200, 275) are
  // covered; the fourth candidate, (150, 250), lies left of the cover's edge at 160 and is taken.
  // An empty desktop is refused just like a full cover.
  const std::vector<Case> cases = {
      {"its window alone", {{whole, kEditor}}, {0x400001, std::nullopt}, whole},
      {"its window, said by process", {{whole, kEditor}}, {std::nullopt, 700}, whole},
      {"its own menu over it", {{middle, kEditorMenu}, {whole, kEditor}}, {0x400001, 700}, middle},
      {"a cover over the middle",
       {{middle, kCover}, {whole, kEditor}},
       {0x400001, 700},
       platform::uia::Rect{100, 200, 160, 300}},
      {"a cover over all of it", {{whole, kCover}}, {0x400001, 700}, std::nullopt},
      {"nothing at its place", {}, {0x400001, 700}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Desk desk(c.windows);
    auto point = point_on_own_window(kElement, desk.aim(c.owner));
    if (!c.lands_in) {
      ASSERT_FALSE(point.has_value());
      EXPECT_EQ(point.error().kind(), RpaError::Kind::invalid_argument);
      // A refusal is allowed only after every candidate has been asked about.
      EXPECT_EQ(desk.asked.size(), click_candidates(kElement).size());
      continue;
    }
    ASSERT_TRUE(point.has_value()) << point.error().display();
    EXPECT_TRUE(inside(*point, *c.lands_in)) << point->x << "," << point->y;
    // Landing in the expected area is not enough: the point must also miss every window of another
    // process.
    for (const auto& w : c.windows) {
      if (w.window.process_id != 700 && inside(*point, w.rect)) ADD_FAILURE() << "on the cover";
    }
  }
}

TEST(ClickPoint, TheRefusalNamesTheWindowOnTop) {
  Desk titled({{platform::uia::Rect{0, 0, 1000, 1000}, kCover}});
  auto refused = point_on_own_window(kElement, titled.aim({0x400001, 700}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "Invalid argument: the element is covered by the window \"Incoming call\" \u2014 "
            "refusing to click, the click would land on that window");
  // Neither handle nor process matches the owner, and the empty title has to give a readable
  // phrase instead of empty quotes.
  Desk untitled({{platform::uia::Rect{0, 0, 1000, 1000}, {0x600001, std::nullopt, ""}}});
  refused = point_on_own_window(kElement, untitled.aim({0x400001, 700}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().display().find("covered by an untitled window"), std::string::npos);
}

// Where nothing can be told, the click goes to the centre as it always did.
TEST(ClickPoint, WithoutAnAnswerTheCentreIsClicked) {
  const CursorPosition centre{200, 250};
  // The cover lies over the whole element, so a check that got answers would refuse. Reaching the
  // centre shows that none was applied.
  Desk cannot({{platform::uia::Rect{0, 0, 1000, 1000}, kCover}});
  cannot.cannot_tell = true;
  EXPECT_EQ(point_on_own_window(kElement, cannot.aim({0x400001, 700})), centre);
  Desk unknown_owner({{platform::uia::Rect{0, 0, 1000, 1000}, kCover}});
  EXPECT_EQ(point_on_own_window(kElement, unknown_owner.aim({})), centre);
  // With no owner to compare against, the window system is not even asked.
  EXPECT_TRUE(unknown_owner.asked.empty());
  EXPECT_EQ(point_on_own_window(kElement, ClickAim{{0x400001, 700}, nullptr}), centre);
}

// A centre known to be covered is never clicked because a later point could not be told.
TEST(ClickPoint, ACoveredCentreIsNotClickedWhenALaterPointCannotBeTold) {
  const platform::uia::Rect whole{0, 0, 1000, 1000};
  const platform::uia::Rect middle{160, 180, 400, 400};
  // With 1, only the centre is known to be covered. With 3, the points above and below it are too,
  // and the first free one, (150, 250), is the first left unanswered.
  for (const std::size_t from : {std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(from);
    Desk desk({{middle, kCover}, {whole, kEditor}});
    desk.cannot_tell_from = from;
    auto point = point_on_own_window(kElement, desk.aim({0x400001, 700}));
    // A refusal is acceptable as well; what must not happen is a click under the cover.
    if (point) {
      EXPECT_FALSE(inside(*point, middle)) << point->x << "," << point->y;
    }
  }
  Desk covered({{whole, kCover}});
  covered.cannot_tell_from = 1;
  auto refused = point_on_own_window(kElement, covered.aim({0x400001, 700}));
  ASSERT_FALSE(refused.has_value());
  // The name comes from the answer at the centre, the only one given, and the unanswered points
  // after it must not lose it.
  EXPECT_NE(refused.error().display().find("\"Incoming call\""), std::string::npos);
}

}  // namespace
}  // namespace tavio::rpa
