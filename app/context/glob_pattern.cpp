#include "app/context/glob_pattern.h"

namespace tavio::app::context {

bool GlobPattern::Token::admits(unsigned char c) const {
  switch (kind) {
    case Kind::literal:
      return static_cast<unsigned char>(literal) == c;
    case Kind::any_char:
    case Kind::any_run:
      return true;
    case Kind::set: {
      bool in = false;
      for (auto [lo, hi] : ranges) in = in || (c >= lo && c <= hi);
      return in != negated;
    }
  }
  return false;
}

std::expected<GlobPattern, ContextError> GlobPattern::compile(std::string_view pattern) {
  auto fail = [&](std::string why) {
    return std::unexpected(ContextError("window pattern \"" + std::string(pattern) + "\": " + why));
  };
  GlobPattern out;
  out.text_ = pattern;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    Token t;
    if (c == '*') {
      // Runs of stars match what one does.
      if (!out.tokens_.empty() && out.tokens_.back().kind == Token::Kind::any_run) continue;
      t.kind = Token::Kind::any_run;
    } else if (c == '?') {
      t.kind = Token::Kind::any_char;
    } else if (c == '\\') {
      // The token keeps its default kind, literal, so "\*" matches a star itself.
      if (++i == pattern.size()) return fail("ends in an escape");
      t.literal = pattern[i];
    } else if (c == '[') {
      t.kind = Token::Kind::set;
      std::size_t j = i + 1;
      if (j < pattern.size() && pattern[j] == '!') {
        t.negated = true;
        ++j;
      }
      // A "]" in first place is a member, not the end: "[]a]" holds "]" and "a", while "[]" is
      // unterminated.
      bool first = true;
      while (j < pattern.size() && (pattern[j] != ']' || first)) {
        unsigned char lo = static_cast<unsigned char>(pattern[j]);
        unsigned char hi = lo;
        // A dash just before the closing bracket is an ordinary member: "[a-]" holds "a" and "-".
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          hi = static_cast<unsigned char>(pattern[j + 2]);
          if (hi < lo) return fail("range out of order");
          j += 2;
        }
        t.ranges.emplace_back(lo, hi);
        ++j;
        first = false;
      }
      if (j >= pattern.size()) return fail("unterminated [");
      i = j;
    } else {
      t.literal = c;
    }
    out.tokens_.push_back(std::move(t));
  }
  return out;
}

bool GlobPattern::matches(std::string_view text) const {
  // Iterative matching with one backtrack point (the latest star): linear in practice,
  // never exponential.
  std::size_t p = 0, s = 0;
  std::size_t star = std::string::npos, star_s = 0;
  while (s < text.size()) {
    if (p < tokens_.size() && tokens_[p].kind == Token::Kind::any_run) {
      star = p++;
      star_s = s;
    } else if (p < tokens_.size() && tokens_[p].admits(static_cast<unsigned char>(text[s]))) {
      ++p;
      ++s;
    } else if (star != std::string::npos) {
      // Let the latest star swallow one more byte and retry behind it: "*ab" on "aab" fails at the
      // second "a", restarts there and matches.
      p = star + 1;
      s = ++star_s;
    } else {
      return false;
    }
  }
  while (p < tokens_.size() && tokens_[p].kind == Token::Kind::any_run) ++p;
  return p == tokens_.size();
}

}  // namespace tavio::app::context
