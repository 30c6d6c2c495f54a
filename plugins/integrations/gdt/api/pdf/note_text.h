#pragma once
// The text side of a note PDF: header and footer HTML cleaned to plain lines, and the note
// body wrapped to lines by an estimate of the character width (no glyph is measured).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavio::gdt {

// Line-break tags become line feeds, every other tag goes, six entities are decoded.
std::string html_to_plain_text(std::string_view html);

// Lines at line feeds (a carriage return before one belongs to it); no line after a final
// line feed, none for an empty text.
std::vector<std::string> split_lines(std::string_view text);

// Paragraphs at line feeds, words packed greedily so that a line holds at most `limit` bytes
// of UTF-8. A word longer than the limit is cut into pieces of at most `limit` bytes (never
// inside a character); with a limit of 0 words stay whole, one to a line.
std::vector<std::string> wrap_body(std::string_view text, std::size_t limit);

// How many bytes of body text fit a text width, from half the body font size as the average
// width of one character; 0 for a width that is not positive.
std::size_t line_length_limit(float text_width_mm);

}  // namespace tavio::gdt
