/*
 * Checks the logging facade from the macros through the filter to a sink that stores what it
 * receives. The fixture swaps every registered sink for one collector before each test and
 * restores the "info" filter afterwards, because sinks and filter outlive a single test. Tests
 * then compare the stored records, or ask enabled() directly when only the filter matters.
 */
#include "base/log.h"
#include "base/log_escape.h"

#include <gtest/gtest.h>

#include <mutex>

namespace tavio::log {
namespace {

class Collect : public Sink {
 public:
  void write(const Record& r) override {
    // write() may be called concurrently, so the append is locked. The tests read `records`
    // without the lock, which works because they log from their own thread.
    std::lock_guard lock(mu);
    records.push_back(r);
  }
  std::mutex mu;
  std::vector<Record> records;
};

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Also removes the default stderr sink, so the collector is the only receiver and test output
    // stays free of log lines.
    clear_sinks();
    sink = std::make_shared<Collect>();
    add_sink(sink);
  }
  void TearDown() override {
    clear_sinks();
    set_filter("info");
  }
  std::shared_ptr<Collect> sink;
};

TEST_F(LogTest, DirectivesPickTheLongestMatchingTargetAtPathBoundaries) {
  EXPECT_TRUE(set_filter("warn,gdt=info,gdt::watcher=trace,genie::soap=off").empty());
  // Debug on "gdt::parser" fails because its longest match is gdt=info. "genie" is above
  // genie::soap, not below it, so the default warn applies and its error passes.
  struct Case {
    Level level;
    const char* target;
    bool passes;
  } cases[] = {
      {Level::info, "app", false},          {Level::warn, "app", true},
      {Level::info, "gdt", true},           {Level::debug, "gdt::parser", false},
      {Level::trace, "gdt::watcher", true}, {Level::trace, "gdt::watcher::inner", true},
      {Level::trace, "gdt::watchers", false},  // not a path boundary: falls back to gdt=info
      {Level::error, "genie::soap", false}, {Level::error, "genie", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(enabled(c.level, c.target), c.passes) << c.target << " " << level_name(c.level);
  }
}

TEST_F(LogTest, FilteredLevelsDoNotEvaluateArguments) {
  set_filter("info");
  int evaluated = 0;
  auto count = [&] { return ++evaluated; };
  // Debug is below the info filter, so count() must not run here; the next line's call is then the
  // first and formats as "value 1".
  TAVIO_DEBUG("t", "{}", count());
  TAVIO_INFO("t", "value {}", count());
  EXPECT_EQ(evaluated, 1);
  ASSERT_EQ(sink->records.size(), 1u);
  EXPECT_EQ(sink->records[0].message, "value 1");
  EXPECT_EQ(sink->records[0].target, "t");
  EXPECT_EQ(sink->records[0].level, Level::info);
}

TEST_F(LogTest, FieldsTravelWithTheRecord) {
  // The parentheses around the field list keep the preprocessor from splitting it at its commas;
  // in the macro they become the vector's constructor call.
  TAVIO_LOG_FIELDS(Level::warn, "x::y", ({{"attempt", "2"}, {"code", "E1"}}), "retry {}", "now");
  ASSERT_EQ(sink->records.size(), 1u);
  ASSERT_EQ(sink->records[0].fields.size(), 2u);
  EXPECT_EQ(sink->records[0].fields[1].key, "code");
  EXPECT_EQ(sink->records[0].fields[1].value, "E1");
  EXPECT_EQ(line_text(sink->records[0]), "retry now attempt=2 code=E1");
  // A record of fields alone reads as the fields, without a leading space.
  TAVIO_LOG_FIELDS(Level::warn, "x::y", ({{"event", "a.b"}, {"payload", "{}"}}), "");
  EXPECT_EQ(line_text(sink->records.at(1)), "event=a.b payload={}");
}

TEST_F(LogTest, MalformedDirectivesAreReportedAndTheRestApplies) {
  // Blanks around an item are trimmed before it is reported. With a=loud rejected, "a" falls back
  // to the default debug.
  auto rejected = set_filter("debug, a=loud ,=info,b=error");
  EXPECT_EQ(rejected, (std::vector<std::string>{"a=loud", "=info"}));
  EXPECT_TRUE(enabled(Level::debug, "a"));
  EXPECT_FALSE(enabled(Level::warn, "b"));
}

TEST_F(LogTest, EnvironmentVariableSetsTheFilter) {
  setenv("TAVIO_LOG", "error,net=debug", 1);
  init_filter_from_env("info");
  unsetenv("TAVIO_LOG");
  EXPECT_FALSE(enabled(Level::warn, "app"));
  EXPECT_TRUE(enabled(Level::debug, "net::http"));
  // The variable is gone by now, so the fallback decides; the earlier call had to ignore its
  // "info".
  init_filter_from_env("trace");
  EXPECT_TRUE(enabled(Level::trace, "app"));
}

TEST_F(LogTest, RemovedSinkReceivesNothingMore) {
  TAVIO_INFO("t", "one");
  // The fixture still owns the collector, so its records can be read after removal.
  remove_sink(sink);
  TAVIO_INFO("t", "two");
  EXPECT_EQ(sink->records.size(), 1u);
}

TEST_F(LogTest, ControlCharactersInLoggedValuesAreEscapedInEverySink) {
  // A session id from a page that tries to forge a second line and drive the terminal.
  std::string forged = "abc\n2026-01-01T00:00:00Z ERROR app: forged\x1b[2J\r\t\x7f\xc2\x9b";
  TAVIO_LOG_FIELDS(Level::info, "t", ({{"session_id", forged}}), "session {}", forged);
  ASSERT_EQ(sink->records.size(), 1u);
  // The bytes c2 9b are the UTF-8 form of one character, U+009B, and are escaped as that code
  // point, not byte by byte.
  const char* escaped =
      "abc\\n2026-01-01T00:00:00Z ERROR app: forged\\x1b[2J\\r\\t\\x7f\\u{009b}";
  EXPECT_EQ(sink->records[0].message, std::string("session ") + escaped);
  EXPECT_EQ(sink->records[0].fields[0].value, escaped);
  // Ordinary text, including other non-ASCII characters, passes unchanged.
  EXPECT_EQ(escape_control_characters("Möller \xc2\xa0 ok"), "Möller \xc2\xa0 ok");
  // The explicit length 3 keeps the zero byte and the "b" after it; built from the bare literal,
  // the string would end at "a".
  EXPECT_EQ(escape_control_characters(std::string("a\0b", 3)), "a\\x00b");
}

}  // namespace
}  // namespace tavio::log
