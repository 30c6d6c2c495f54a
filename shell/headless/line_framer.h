#pragma once
// Cuts a byte stream into newline-ended lines of bounded length. A line longer than the bound
// comes out once, marked too long, and everything up to its newline is dropped: the rest of it
// is never read as lines of its own.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavio::shell {

class LineFramer {
 public:
  struct Line {
    std::string text;       // without its newline; empty when too long
    bool too_long = false;  // longer than the bound: its text is gone
  };

  explicit LineFramer(std::size_t max_line) : max_line_(max_line) {}

  // The lines these bytes complete (and the over-long lines they start), in order.
  std::vector<Line> feed(std::string_view bytes);
  // End of input: the last line when it had no newline.
  std::optional<Line> finish();

 private:
  std::size_t max_line_;
  std::string buffer_;
  bool discarding_ = false;  // inside a line already reported too long
};

}  // namespace tavio::shell
