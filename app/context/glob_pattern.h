#pragma once
// A glob pattern over window and web-view labels (and, for remote grants, page URLs),
// compiled once: "*" any run of characters, "?" one character, "[abc]", "[a-z]" and "[!abc]"
// a set, "\" takes the next character literally. The whole text must match.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/context/context_error.h"

namespace tavio::app::context {

class GlobPattern {
 public:
  static std::expected<GlobPattern, ContextError> compile(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

 private:
  struct Token {
    enum class Kind { literal, any_char, any_run, set } kind = Kind::literal;
    char literal = 0;
    bool negated = false;
    std::vector<std::pair<unsigned char, unsigned char>> ranges;  // inclusive, for sets
    bool admits(unsigned char c) const;
  };

  GlobPattern() = default;

  std::string text_;
  std::vector<Token> tokens_;
};

}  // namespace tavio::app::context
