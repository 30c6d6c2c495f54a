/*
 * Turns bytes into events one at a time, keeping its whole state in members so that input may be
 * split anywhere. feed() strips the byte-order mark, feed_byte() builds lines, end_line()
 * dispatches or discards an event at a blank line, and process_field() stores what the fields say
 * until then.
 */
#include "net/sse_parser.h"

#include <charconv>

namespace tavio::net {

namespace {
constexpr char kBom[] = "\xEF\xBB\xBF";
}

std::vector<SseEvent> SseParser::feed(std::string_view bytes) {
  std::vector<SseEvent> out;
  for (char c : bytes) {
    if (!bom_done_) {
      // Matching bytes are held back by count alone, so a mark split over several calls is still
      // recognised.
      if (c == kBom[bom_matched_]) {
        if (++bom_matched_ == 3) bom_done_ = true;
        continue;
      }
      // Not a mark after all: the bytes held back so far are ordinary input.
      bom_done_ = true;
      for (std::size_t i = 0; i < bom_matched_; ++i) feed_byte(kBom[i], out);
    }
    feed_byte(c, out);
  }
  return out;
}

void SseParser::feed_byte(char c, std::vector<SseEvent>& out) {
  if (after_cr_) {
    after_cr_ = false;
    if (c == '\n') return;  // the LF of a CRLF pair already ended by its CR
  }
  if (c == '\r') {
    after_cr_ = true;
    end_line(out);
  } else if (c == '\n') {
    end_line(out);
  } else if (!line_too_long_) {
    if (line_.size() < max_line_) {
      line_ += c;
    } else {
      // A line of exactly max_line_ bytes is kept. The next byte discards it, and the flag skips
      // the rest up to the line end.
      line_too_long_ = true;
      line_.clear();
      line_.shrink_to_fit();
    }
  }
}

void SseParser::end_line(std::vector<SseEvent>& out) {
  if (line_too_long_) {
    line_too_long_ = false;
    event_dropped_ = true;
    return;
  }
  std::string_view line = line_;
  if (line.empty()) {
    if (has_data_ && !event_dropped_) {
      SseEvent ev;
      if (!event_type_.empty()) ev.event = event_type_;
      ev.data = std::move(data_);
      if (!ev.data.empty() && ev.data.back() == '\n') ev.data.pop_back();
      ev.id = last_event_id_;
      out.push_back(std::move(ev));
    }
    // Also runs for events without data or dropped ones. last_event_id_ is left alone, so it
    // persists.
    data_.clear();
    has_data_ = false;
    event_dropped_ = false;
    event_type_.clear();
  } else if (line.front() != ':') {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      process_field(line, {});
    } else {
      std::string_view value = line.substr(colon + 1);
      if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      process_field(line.substr(0, colon), value);
    }
  }
  // Comes last because line, field and value are views into line_.
  line_.clear();
}

void SseParser::process_field(std::string_view field, std::string_view value) {
  if (field == "event") {
    event_type_.assign(value);
  } else if (field == "data") {
    if (event_dropped_) return;
    // data_ ends in the LF after each line so far; the event keeps all of them but the last.
    if (data_.size() + value.size() > max_event_data_) {
      // With a bound of 10, "abcd" and LF take 5 bytes, so "efghi" still fits and "efghij" does
      // not.
      event_dropped_ = true;
      data_.clear();
      data_.shrink_to_fit();
      return;
    }
    data_.append(value);
    data_ += '\n';
    has_data_ = true;
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) last_event_id_.assign(value);
  } else if (field == "retry") {
    if (value.empty()) return;
    for (char c : value) {
      if (c < '0' || c > '9') return;
    }
    std::uint64_t ms = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
    // A number too large for 64 bits sets ec, and the earlier value stays.
    if (ec == std::errc{} && ptr == value.data() + value.size()) retry_ms_ = ms;
  }
}

}  // namespace tavio::net
