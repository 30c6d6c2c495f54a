#pragma once
// Incremental parser of a server-sent-event stream. Bytes go in as they arrive, in pieces of
// any size; each completed event comes out once its terminating blank line has been read.
// Lines end in CRLF, LF or CR; a UTF-8 byte-order mark at the very start is skipped; comment
// lines (":...") are ignored; "data" lines join with "\n"; an event is dispatched on a blank
// line and only when it carried data; an unterminated last event is dropped. Lines and events
// are bounded (see kMaxLine), so a peer cannot make the parser hold unbounded text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavio::net {

struct SseEvent {
  // "message" when the event named no type.
  std::string event = "message";
  std::string data;
  // The last event id seen on the stream so far (ids persist across events).
  std::string id;

  bool operator==(const SseEvent&) const = default;
};

class SseParser {
 public:
  // Longest line kept (the bytes between two line ends). A longer line is dropped up to its
  // end, and so is the event it belongs to: half an event is no event.
  static constexpr std::size_t kMaxLine = 1u << 20;
  // Longest data an event may gather over its lines; beyond it the event is dropped.
  static constexpr std::size_t kMaxEventData = 8u << 20;

  SseParser() = default;
  SseParser(std::size_t max_line, std::size_t max_event_data)
      : max_line_(max_line), max_event_data_(max_event_data) {}

  // Parses the bytes and returns the events they completed, in order.
  std::vector<SseEvent> feed(std::string_view bytes);

  // The reconnection time of the last valid "retry" field, in milliseconds.
  std::optional<std::uint64_t> retry_ms() const { return retry_ms_; }
  const std::string& last_event_id() const { return last_event_id_; }

 private:
  void feed_byte(char c, std::vector<SseEvent>& out);
  void end_line(std::vector<SseEvent>& out);
  void process_field(std::string_view field, std::string_view value);

  std::size_t max_line_ = kMaxLine;
  std::size_t max_event_data_ = kMaxEventData;
  std::string line_;
  bool line_too_long_ = false;
  bool event_dropped_ = false;
  bool after_cr_ = false;
  bool bom_done_ = false;
  std::size_t bom_matched_ = 0;

  std::string event_type_;
  std::string data_;
  bool has_data_ = false;
  std::string last_event_id_;
  std::optional<std::uint64_t> retry_ms_;
};

}  // namespace tavio::net
