/*
 * Checks the parser against a table of streams with their expected events, first fed whole, then
 * cut at each position and byte by byte. Further tests cover a CRLF split between calls, the
 * bounds on lines and event data, and the retry field. Where input is dropped, a good event
 * usually follows to show that the parser recovers.
 */
#include "net/sse_parser.h"

#include <gtest/gtest.h>

namespace tavio::net {
namespace {

// Takes the data first, unlike SseEvent, so that plain cases need one argument.
SseEvent ev(std::string data, std::string type = "message", std::string id = "") {
  return SseEvent{std::move(type), std::move(data), std::move(id)};
}

struct StreamCase {
  const char* name;
  std::string stream;
  std::vector<SseEvent> events;
};

// The stream with a NUL is given its length, 32, because a string built from the bare literal
// would stop at the NUL. In the partial-mark case the two stray bytes become part of the field
// name, which is then unknown, so no event results.
const std::vector<StreamCase>& stream_cases() {
  static const std::vector<StreamCase> cases = {
      {"single event", "data: hello\n\n", {ev("hello")}},
      {"no space after colon", "data:hello\n\n", {ev("hello")}},
      {"only one leading space is stripped", "data:  two\n\n", {ev(" two")}},
      {"multi-line data joins with LF", "data: a\ndata: b\ndata:\n\n", {ev("a\nb\n")}},
      {"empty data line gives empty event", "data\n\n", {ev("")}},
      {"event type and id", "event: note\nid: 7\ndata: x\n\n", {ev("x", "note", "7")}},
      {"type resets after dispatch, id persists",
       "event: a\nid: 1\ndata: x\n\ndata: y\n\n",
       {ev("x", "a", "1"), ev("y", "message", "1")}},
      {"empty id clears it",
       "id: 1\ndata: x\n\nid\ndata: y\n\n",
       {ev("x", "message", "1"), ev("y")}},
      {"id with NUL is ignored",
       std::string("id: 1\ndata: x\n\nid: 2\0z\ndata: y\n\n", 32),
       {ev("x", "message", "1"), ev("y", "message", "1")}},
      {"comments ignored", ": keep-alive\ndata: x\n:\n\n", {ev("x")}},
      {"block without data dispatches nothing", "event: ping\n\ndata: x\n\n", {ev("x")}},
      {"unknown fields ignored", "foo: bar\ndata: x\n\n", {ev("x")}},
      {"CRLF line ends", "data: a\r\ndata: b\r\n\r\n", {ev("a\nb")}},
      {"CR line ends", "data: a\rdata: b\r\r", {ev("a\nb")}},
      {"mixed line ends", "data: a\r\ndata: b\rdata: c\n\r\n", {ev("a\nb\nc")}},
      {"BOM at start skipped",
       "\xEF\xBB\xBF"
       "data: x\n\n",
       {ev("x")}},
      {"BOM only at start",
       "data: x\n\n\xEF\xBB\xBF"
       "data: y\n\n",
       {ev("x")}},
      {"partial BOM is data",
       "\xEF\xBB"
       "data: x\n\n",
       {}},
      {"unterminated last event dropped", "data: x\n\ndata: y\n", {ev("x")}},
      {"field name is case-sensitive", "Data: x\n\ndata: y\n\n", {ev("y")}},
  };
  return cases;
}

TEST(SseParser, ParsesWholeStreams) {
  for (const auto& c : stream_cases()) {
    SseParser p;
    EXPECT_EQ(p.feed(c.stream), c.events) << c.name;
  }
}

// Network reads split the stream anywhere, including between CR and LF and inside the BOM.
TEST(SseParser, SameEventsWhateverTheSplit) {
  for (const auto& c : stream_cases()) {
    // Includes 0 and the full size, so one of the two calls also gets empty input.
    for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
      SseParser p;
      auto events = p.feed(std::string_view(c.stream).substr(0, cut));
      for (auto& e : p.feed(std::string_view(c.stream).substr(cut))) events.push_back(e);
      EXPECT_EQ(events, c.events) << c.name << " cut at " << cut;
    }
    SseParser bytewise;
    std::vector<SseEvent> events;
    for (char ch : c.stream) {
      // The view covers a single loop variable and is valid for this call only; the returned
      // events own their text.
      for (auto& e : bytewise.feed(std::string_view(&ch, 1))) events.push_back(e);
    }
    EXPECT_EQ(events, c.events) << c.name << " byte by byte";
  }
}

TEST(SseParser, CrAtChunkEndFollowedByLfIsOneLineEnd) {
  SseParser p;
  EXPECT_TRUE(p.feed("data: a\r").empty());
  // If the LF were a second line end, this would dispatch "a" now.
  EXPECT_TRUE(p.feed("\ndata: b\r").empty());
  // The first LF belongs to the CR before it, the next CR is the blank line that dispatches, and
  // the last LF is swallowed.
  EXPECT_EQ(p.feed("\n\r\n"), std::vector<SseEvent>{ev("a\nb")});
}

TEST(SseParser, OverLongLinesDropTheirEventAndNothingElse) {
  // "data: 0123456789" is exactly 16 bytes, so each such line fits. Three of them gather 33 bytes
  // with their LFs, and the fourth would make 43, past 40.
  SseParser p(16, 40);
  // The rest of an over-long line is not read as lines or fields of its own.
  EXPECT_TRUE(p.feed("data: " + std::string(30, 'a') + "event: forged\ndata: tail\n\n").empty());
  EXPECT_EQ(p.feed("data: ok\n\n"), std::vector<SseEvent>{ev("ok")});
  // Line by line within bounds, but too much for one event.
  EXPECT_TRUE(
      p.feed("data: 0123456789\ndata: 0123456789\ndata: 0123456789\ndata: 0123456789\n\n").empty());
  EXPECT_EQ(p.feed("data: next\n\n"), std::vector<SseEvent>{ev("next")});
  // The default bound holds a line far under the size of a whole stream.
  SseParser defaults;
  // Forty chunks make 2.5 MiB without a line end, beyond the default line bound of 1 MiB.
  const std::string chunk(64 * 1024, 'x');
  EXPECT_TRUE(defaults.feed("data: ").empty());
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(defaults.feed(chunk).empty());
  // The first LF ends the over-long line and marks its event as dropped; the second, a blank line,
  // clears that mark for the next event.
  EXPECT_EQ(defaults.feed("\n\ndata: after\n\n"), std::vector<SseEvent>{ev("after")});
}

// The bound is on the data the event carries: its lines and the LFs that join them.
TEST(SseParser, EventDataUpToTheBoundIsKept) {
  struct Case {
    const char* name;
    std::string stream;
    std::vector<SseEvent> events;
  };
  const std::string ten(10, 'a');
  const Case cases[] = {
      {"one line of exactly the bound", "data: " + ten + "\n\n", {ev(ten)}},
      {"one line a byte over", "data: " + ten + "b\n\n", {}},
      {"two lines and their LF exactly the bound",
       "data: abcd\ndata: efghi\n\n",
       {ev("abcd\nefghi")}},
      {"two lines a byte over", "data: abcd\ndata: efghij\n\n", {}},
      {"an empty line after a full one", "data: " + ten + "\ndata:\n\n", {}},
  };
  for (const auto& c : cases) {
    // The line bound of 64 is out of reach here, so only the data bound of 10 decides. In the last
    // case the full line and its LF already take 11 bytes, so even an empty data line is too much.
    SseParser p(64, 10);
    EXPECT_EQ(p.feed(c.stream + "data: next\n\n"), [&] {
      auto events = c.events;
      events.push_back(ev("next"));
      return events;
    }()) << c.name;
  }
}

TEST(SseParser, RetryTakesOnlyDigits) {
  struct Case {
    std::string line;
    std::optional<std::uint64_t> retry;
  };
  const Case cases[] = {
      {"retry: 1500", 1500},
      {"retry:0", 0},
      {"retry: 15x", std::nullopt},
      {"retry: -1", std::nullopt},
      {"retry:", std::nullopt},
      {"retry: 1 5", std::nullopt},
      {"retry: 99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    SseParser p;
    // The field takes effect at its line end; the blank line dispatches nothing, as there is no
    // data.
    p.feed(c.line + "\n\n");
    EXPECT_EQ(p.retry_ms(), c.retry) << c.line;
  }
  // An invalid value leaves the last valid one in place.
  SseParser keeps;
  keeps.feed("retry: 10\n\nretry: bad\n\n");
  EXPECT_EQ(keeps.retry_ms(), 10u);
}

}  // namespace
}  // namespace tavio::net
