/*
 * Turns header and footer HTML into plain text and breaks the note body into lines. The body goes
 * from split_lines to words_of to wrap_paragraph, with append_pieces cutting words that are too
 * long. Lengths are counted in UTF-8 bytes against the limit that line_length_limit derives from
 * the text width. The functions share no state.
 */
#include "plugins/integrations/gdt/api/pdf/note_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "base/utf8.h"

namespace tavio::gdt {
namespace {

// Half of 11 pt in millimetres. For A4 with 20 mm margins, 170 / 1.9402789 = 87.6, which gives a
// limit of 87.
constexpr float kAverageCharWidthMm = 1.9402789F;

// The search goes on behind the inserted text, so a replacement is not scanned again: "&amp;amp;"
// becomes "&amp;". `from` must not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// Pieces of `word` of at most `limit` bytes, each ending on a character boundary; a character
// longer than the limit stands alone.
void append_pieces(std::vector<std::string>& lines, std::string_view word, std::size_t limit) {
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < word.size()) {
    const std::size_t len = ::tavio::utf8::sequence_at(word, at).length;
    // Without `at > start`, a character wider than the limit would first produce an empty piece.
    if (at + len - start > limit && at > start) {
      lines.emplace_back(word.substr(start, at - start));
      start = at;
    }
    at += len;
  }
  // Something is appended on every call, and wrap_paragraph relies on that when it takes back the
  // last line.
  lines.emplace_back(word.substr(start));
}

// The views point into `paragraph` and must not outlive it. Invalid bytes count as part of a word,
// so they are kept.
std::vector<std::string_view> words_of(std::string_view paragraph) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  std::size_t word_start = std::string_view::npos;
  while (at < paragraph.size()) {
    const auto seq = ::tavio::utf8::sequence_at(paragraph, at);
    const bool space = seq.valid && utf8::is_white_space(seq.code_point);
    if (space && word_start != std::string_view::npos) {
      words.push_back(paragraph.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = at;
    }
    at += seq.length;
  }
  if (word_start != std::string_view::npos) words.push_back(paragraph.substr(word_start));
  return words;
}

void wrap_paragraph(std::vector<std::string>& lines, std::string_view paragraph,
                    std::size_t limit) {
  const auto words = words_of(paragraph);
  if (words.empty()) {
    lines.emplace_back();
    return;
  }
  std::string current;
  // True while `current` holds a line that has not been pushed yet.
  bool open = false;
  for (std::string_view word : words) {
    // The 1 is the joining blank: with a limit of 87, 85 + 1 + 1 fits and 86 + 1 + 1 does not. A
    // limit of 0 lets nothing join.
    if (open && current.size() + 1 + word.size() <= limit) {
      current += ' ';
      current += word;
      continue;
    }
    if (open) lines.push_back(std::move(current));
    current.clear();
    open = false;
    if (limit > 0 && word.size() > limit) {
      append_pieces(lines, word, limit);
      // The last piece may still take the next word.
      current = std::move(lines.back());
      lines.pop_back();
    } else {
      current = word;
    }
    open = true;
  }
  lines.push_back(std::move(current));
}

}  // namespace

std::string html_to_plain_text(std::string_view html) {
  std::string text(html);
  // Breaks must be replaced before the tags are stripped, or they would vanish with them.
  for (std::string_view br : {"<br>", "<br/>", "<br />", "<BR>", "<BR/>", "<BR />"}) {
    replace_all(text, br, "\n");
  }
  std::string untagged;
  untagged.reserve(text.size());
  bool in_tag = false;
  for (char c : text) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      untagged.push_back(c);
    }
  }
  constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kEntities = {{
      {"&nbsp;", " "},
      {"&amp;", "&"},
      {"&lt;", "<"},
      {"&gt;", ">"},
      {"&quot;", "\""},
      {"&#39;", "'"},
  }};
  // Decoding comes after the stripping, so an escaped "&lt;b&gt;" survives as visible text.
  for (const auto& [entity, plain] : kEntities) replace_all(untagged, entity, plain);
  return untagged;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    // After the last line this lies past the end and stops the loop. After a final line feed it
    // equals the size, so no empty line is added.
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> wrap_body(std::string_view text, std::size_t limit) {
  std::vector<std::string> lines;
  for (const std::string& paragraph : split_lines(text)) wrap_paragraph(lines, paragraph, limit);
  return lines;
}

std::size_t line_length_limit(float text_width_mm) {
  // Far beyond any page; keeps the conversion below defined for absurd margins.
  constexpr float kMostChars = 1.0e6F;
  const float chars = std::trunc(text_width_mm / kAverageCharWidthMm);
  // Written as a negation so that NaN also gives 0.
  if (!(chars > 0.0F)) return 0;
  return static_cast<std::size_t>(std::min(chars, kMostChars));
}

}  // namespace tavio::gdt
