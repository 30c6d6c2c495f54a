#include "plugins/rpa/commands/click_point.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace tavio::rpa {
namespace {

// Eighths of the width and height, the middle first: 25 points, none on the edge.
constexpr std::array<int, 5> kEighths = {4, 2, 6, 1, 7};

bool owns(const ClickOwner& owner, const platform::uia::WindowAtPoint& at) {
  // Window handles are 32 bits on X11; the search's handle is what the window list gave.
  if (owner.window && (at.handle & 0xFFFFFFFFu) == (*owner.window & 0xFFFFFFFFu)) return true;
  return owner.process_id && at.process_id && *owner.process_id == *at.process_id;
}

}  // namespace

std::vector<CursorPosition> click_candidates(const BoundingRect& rect) {
  struct Scored {
    int distance;
    CursorPosition at;
  };
  std::vector<Scored> scored;
  for (int across : kEighths) {
    for (int down : kEighths) {
      const auto x = static_cast<std::int32_t>(rect.x + std::int64_t{rect.width} * across / 8);
      const auto y = static_cast<std::int32_t>(rect.y + std::int64_t{rect.height} * down / 8);
      scored.push_back({std::abs(across - 4) + std::abs(down - 4), {x, y}});
    }
  }
  std::ranges::stable_sort(scored, {}, &Scored::distance);
  std::vector<CursorPosition> out;
  // The centre exactly as the rectangle's centre is computed everywhere else.
  out.push_back({rect.x + rect.width / 2, rect.y + rect.height / 2});
  for (const auto& s : scored) {
    if (std::ranges::find(out, s.at) == out.end()) out.push_back(s.at);
  }
  return out;
}

RpaResult<CursorPosition> point_on_own_window(const BoundingRect& rect, const ClickAim& aim) {
  const auto candidates = click_candidates(rect);
  const ClickOwner& owner = aim.owner;
  if (!aim.window_at || (!owner.window && !owner.process_id)) return candidates.front();
  std::optional<std::string> covering;
  for (const auto& point : candidates) {
    auto at = aim.window_at({point.x, point.y});
    if (!at) {
      if (!covering) return candidates.front();  // nothing to tell: as before
      continue;  // the centre is known to be covered: only a point shown to be its own goes
    }
    if (*at && owns(owner, **at)) return point;
    if (!covering) {
      covering = *at && !(*at)->title.empty() ? fmt::format("the window \"{}\"", (*at)->title)
                                              : std::string("an untitled window");
    }
  }
  return std::unexpected(RpaError::invalid_argument(
      fmt::format("the element is covered by {} \u2014 refusing to click, the click would land "
                  "on that window",
                  *covering)));
}

}  // namespace tavio::rpa
