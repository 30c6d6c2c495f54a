/*
 * Cuts the text by the first of three strategies that returns at least one line. The text is first
 * cut at its line ends; the standard and fallback strategies work on those views, while the length
 * walk goes over the whole trimmed text. Results are copied into strings, so they do not depend on
 * the text passed in. Log messages record the strategy that succeeded and what stopped the walk.
 */
#include "plugins/integrations/gdt/api/line_splitter.h"

#include <cstdint>

#include "base/log.h"
#include "plugins/integrations/gdt/api/decimal.h"
#include "plugins/integrations/gdt/encoding/utf8.h"

namespace tavio::gdt {
namespace {

constexpr std::string_view kLineSplitterTarget = "gdt::parser";
constexpr std::size_t kLineSplitterShortestLine = 7;
// The walk steps over this many lengths in total, in a row or not; the next one ends it.
constexpr int kTolerableInvalidLengths = 5;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Cut at LF; a CR right before an LF goes with it, a CR elsewhere stays; no empty last line
// after a final LF.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

std::vector<std::string> standard_lines(const std::vector<std::string_view>& lines) {
  std::vector<std::string> out;
  // A single line may be several fields run together, so it is left to the length walk.
  if (lines.size() < 2) return out;
  for (std::string_view line : lines) {
    const std::string_view t = utf8::trim(line);
    if (t.size() >= kLineSplitterShortestLine && is_ascii_digit(t[0]) && is_ascii_digit(t[1]) &&
        is_ascii_digit(t[2])) {
      // Only the check uses the trimmed view; the line goes out with its outer white space.
      out.emplace_back(line);
    }
  }
  if (!out.empty()) TAVIO_DEBUG(kLineSplitterTarget, "Split using standard line-by-line, lines={}", out.size());
  return out;
}

std::vector<std::string> length_prefix_walk(std::string_view text) {
  const std::string_view t = utf8::trim(text);
  // Byte offset of every character, plus the end, so the walk can count in characters.
  std::vector<std::size_t> at;
  for (std::size_t pos = 0; pos < t.size();) {
    at.push_back(pos);
    utf8::next(t, pos);
  }
  const std::size_t n = at.size();
  at.push_back(t.size());
  const auto chars = [&](std::size_t from, std::size_t to) {
    return t.substr(at[from], at[to] - at[from]);
  };

  std::vector<std::string> segments;
  std::size_t p = 0;
  int invalid_lengths = 0;
  // Fewer than seven characters cannot hold a length and an id, so they end the walk.
  while (p + kLineSplitterShortestLine <= n) {
    const std::string_view prefix = chars(p, p + 3);
    const auto length = parse_unsigned_decimal(prefix);
    if (!length) {
      TAVIO_WARN(kLineSplitterTarget, "TLV parse error, reason=non_numeric_length, value={}, position={}",
                 prefix, p);
      break;
    }
    if (*length < kLineSplitterShortestLine) {
      TAVIO_WARN(kLineSplitterTarget, "TLV parse error, reason=invalid_length, length={}, position={}",
                 *length, p);
      if (++invalid_lengths > kTolerableInvalidLengths) break;
      // Moves one character on to look for the next field: in 000118000631 the walk takes hold at
      // position 2, where 011 stands.
      ++p;
      continue;
    }
    const std::string_view id = chars(p + 3, p + 7);
    bool id_ok = id.size() == 4;
    for (char c : id) id_ok = id_ok && is_ascii_digit(c);
    if (!id_ok) {
      TAVIO_WARN(kLineSplitterTarget, "TLV parse error, reason=invalid_field_id, value={}, position={}", id, p);
      break;
    }
    // A length that reaches past the text is cut at its end: 013 over 11 remaining characters
    // stops after 11. As the length is at least 7 here, p always moves on.
    const std::size_t end = std::min<std::size_t>(p + *length, n);
    segments.emplace_back(chars(p, end));
    p = end;
  }
  if (!segments.empty()) TAVIO_DEBUG(kLineSplitterTarget, "Split using TLV boundaries, lines={}", segments.size());
  return segments;
}

std::vector<std::string> non_blank_lines(std::string_view text,
                                         const std::vector<std::string_view>& lines) {
  std::vector<std::string> out;
  for (std::string_view line : lines) {
    const std::string_view t = utf8::trim(line);
    // Unlike standard_lines this hands on the trimmed text and asks for no length digits, which
    // leaves it to the parser to reject the line.
    if (!t.empty()) out.emplace_back(t);
  }
  if (!out.empty()) {
    TAVIO_DEBUG(kLineSplitterTarget, "Falling back to invalidated line splitting, lines={}", out.size());
  } else {
    TAVIO_WARN(kLineSplitterTarget, "Could not split content into valid lines, content_length={}",
               utf8::trim(text).size());
  }
  return out;
}

}  // namespace

std::vector<std::string> split_gdt_lines(std::string_view text) {
  const auto lines = text_lines(text);
  if (auto out = standard_lines(lines); !out.empty()) return out;
  if (auto out = length_prefix_walk(text); !out.empty()) return out;
  // No lines means an empty text, which returns without a message; blank text goes on and warns.
  if (lines.empty()) return {};
  return non_blank_lines(text, lines);
}

}  // namespace tavio::gdt
