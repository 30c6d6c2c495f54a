/*
 * Pairs accessible frames with X windows by comparing rectangles within a small tolerance and then
 * the active flag. Both searches work on indexes into the caller's vector and answer only when
 * exactly one candidate is left, so an ambiguous case gives none rather than a guess.
 */
#include "platform/uia/window_match.h"

#include <cstdint>
#include <cstdlib>

namespace tavio::platform::uia {
namespace {

// Toolkits round a window's place and size their own way (a scaled or fractional size).
constexpr std::int64_t kSlack = 2;

// Widened to 64 bits before subtracting, so coordinates at opposite ends of the 32-bit range do
// not overflow. A difference of 2 still matches, 3 does not.
bool near(std::int32_t a, std::int32_t b) { return std::llabs(std::int64_t{a} - b) <= kSlack; }

bool same_size(const Rect& a, const Rect& b) {
  return near(static_cast<std::int32_t>(std::int64_t{a.right} - a.left),
              static_cast<std::int32_t>(std::int64_t{b.right} - b.left)) &&
         near(static_cast<std::int32_t>(std::int64_t{a.bottom} - a.top),
              static_cast<std::int32_t>(std::int64_t{b.bottom} - b.top));
}

bool same_rect(const Rect& a, const Rect& b) {
  return near(a.left, b.left) && near(a.top, b.top) && same_size(a, b);
}

// Of `indexes`, those `keep` holds for; all of them when it holds for none.
template <class Keep>
std::vector<std::size_t> narrowed(const std::vector<std::size_t>& indexes, Keep keep) {
  std::vector<std::size_t> kept;
  for (std::size_t i : indexes) {
    if (keep(i)) kept.push_back(i);
  }
  // A test that rules out everything is ignored, so the result is empty only when `indexes` was.
  return kept.empty() ? indexes : kept;
}

}  // namespace

bool frame_agrees(const ReportedFrame& frame, const WindowPlace& window) {
  for (const Rect& place : {window.frame, window.content}) {
    if (frame.window_relative ? same_size(frame.screen, place) : same_rect(frame.screen, place)) {
      return true;
    }
  }
  return false;
}

std::optional<std::size_t> frame_of_window(const std::vector<ReportedFrame>& frames,
                                           const WindowPlace& window) {
  std::vector<std::size_t> left;
  for (std::size_t i = 0; i < frames.size(); ++i) left.push_back(i);
  left = narrowed(left, [&](std::size_t i) { return frame_agrees(frames[i], window); });
  // Only one window is active: an active frame is the active window, no other.
  left = narrowed(left, [&](std::size_t i) { return frames[i].active == window.active; });
  if (left.size() != 1) return std::nullopt;
  return left.front();
}

std::optional<std::size_t> window_of_frame(const ReportedFrame& frame,
                                           const std::vector<WindowPlace>& windows) {
  std::vector<std::size_t> left;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    // Unlike frame_of_window(), no fallback applies here: when no window's extents agree, the
    // answer is none, even if there is only one window.
    if (frame_agrees(frame, windows[i])) left.push_back(i);
  }
  if (left.size() > 1) {
    std::vector<std::size_t> alike;
    for (std::size_t i : left) {
      if (windows[i].active == frame.active) alike.push_back(i);
    }
    // If the active flag matches none of the candidates, they all stay and the result is none.
    if (!alike.empty()) left = alike;
  }
  if (left.size() != 1) return std::nullopt;
  return left.front();
}

}  // namespace tavio::platform::uia
