/*
 * Joins the pieces of successive feed calls in buffer_, which outlives each call together with
 * discarding_, so a line split over several reads still comes out whole.
 */
#include "shell/headless/line_framer.h"

namespace tavio::shell {

std::vector<LineFramer::Line> LineFramer::feed(std::string_view bytes) {
  std::vector<Line> out;
  while (!bytes.empty()) {
    const auto newline = bytes.find('\n');
    const auto piece = bytes.substr(0, newline);
    if (!discarding_) {
      // The bound itself still fits: with 8, eight bytes pass, however they were split, and a
      // ninth does not.
      if (buffer_.size() + piece.size() > max_line_) {
        out.push_back({{}, true});
        buffer_.clear();
        buffer_.shrink_to_fit();
        discarding_ = true;
      } else {
        buffer_.append(piece);
      }
    }
    if (newline == std::string_view::npos) break;
    if (!discarding_) out.push_back({std::move(buffer_), false});
    buffer_.clear();
    discarding_ = false;
    bytes.remove_prefix(newline + 1);
  }
  return out;
}

std::optional<LineFramer::Line> LineFramer::finish() {
  if (discarding_ || buffer_.empty()) return std::nullopt;
  Line last{std::move(buffer_), false};
  buffer_.clear();
  return last;
}

}  // namespace tavio::shell
