/*
 * Checks the strict reader from both sides: which texts it accepts or refuses, and which line and
 * column it names for an error or for a value found by pointer. A large object guards the cost of
 * insertion, and two small helpers exercise TAVIO_TRY. Positions are written out by hand, so
 * editing a sample text means recounting its columns.
 */
#include "base/json_strict.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/try.h"
#include "testing/time_bounds.h"

namespace tavio::json {
namespace {

TEST(JsonStrict, AcceptsOrdinaryDocumentsAndKeepsKeyOrderWhenAsked) {
  auto doc = parse_strict_ordered(R"({"z":1,"a":[1,2,{"k":null}],"m":"x"})");
  ASSERT_TRUE(doc.has_value()) << doc.error().to_string();
  EXPECT_EQ(doc->dump(), R"({"z":1,"a":[1,2,{"k":null}],"m":"x"})");
  // A bare scalar is a whole document, and 0.1 must come back in its short form.
  EXPECT_EQ(parse_strict("0.1")->dump(), "0.1");
}

TEST(JsonStrict, ErrorsSayWhatAndWhere) {
  struct Case {
    const char* text;
    const char* message_start;
    std::size_t line;
    std::size_t column;
  } cases[] = {
      {"{\n  \"a\": 1,\n  \"a\": 2\n}", "duplicate key \"a\"", 3, 3},
      {R"({"o":{"k":1},"p":{"k":2,"k":3}})", "duplicate key \"k\"", 1, 25},
      // the same key in sibling objects is fine; escapes decode before comparing
      {R"({"x":[{"k":1},{"k":2}],"\u0061":1,"a":2})", "duplicate key \"a\"", 1, 35},
      {"{\"a\":\n  tru }", "syntax error", 2, 6},
      {"[[[[1]]]]", "nesting deeper than 3 levels", 1, 4},
  };
  for (const auto& c : cases) {
    // Only the nesting sample gets the low limit of 3; its fourth bracket, at column 4, is the
    // first one too many.
    auto r = parse_strict(c.text, {.max_depth = std::string_view(c.text) == "[[[[1]]]]" ? 3u : 128u});
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_TRUE(r.error().message.starts_with(c.message_start)) << c.text << " → " << r.error().message;
    EXPECT_EQ(r.error().line, c.line) << c.text;
    EXPECT_EQ(r.error().column, c.column) << c.text;
  }
}

TEST(JsonStrict, RejectsTrailingGarbageAndEmptyInput) {
  EXPECT_FALSE(parse_strict("{} x").has_value());
  EXPECT_FALSE(parse_strict("").has_value());
}

TEST(JsonStrict, LocatesTheValueAPointerNames) {
  // The sample mixes what could mislead a text walk: brackets and a comma inside a string, a slash
  // and a quote in keys, a key written as an escape, and blanks before a colon.
  const std::string text =
      "{\"a\": [1, {\"b\": \"x,]}\"}, [2, 3]],\n"
      "  \"c/d\" : {\"e\": null, \"f\\\"g\": {\"h\": true}},\n"
      "  \"\\u0069\": 7}";
  using P = nlohmann::json::json_pointer;
  ASSERT_TRUE(parse_strict(text).has_value());
  const struct {
    const char* pointer;
    std::size_t line;
    std::size_t column;
  } found[] = {
      {"", 1, 1},        {"/a", 1, 7},          {"/a/0", 1, 8},     {"/a/1/b", 1, 17},
      {"/a/2/1", 1, 30}, {"/c~1d", 2, 11},      {"/c~1d/e", 2, 17}, {"/c~1d/f\"g/h", 2, 37},
      {"/i", 3, 13},
  };
  for (const auto& f : found) {
    auto at = locate_value(text, P(f.pointer));
    ASSERT_TRUE(at.has_value()) << f.pointer;
    EXPECT_EQ(at->line, f.line) << f.pointer;
    EXPECT_EQ(at->column, f.column) << f.pointer;
  }
  // In turn: an unknown member, an index past three elements, a token that is not a number, a step
  // into a string, and a step into null.
  for (const char* missing : {"/x", "/a/3", "/a/-", "/a/1/b/0", "/c~1d/e/z"}) {
    EXPECT_FALSE(locate_value(text, P(missing)).has_value()) << missing;
  }
  // A reader's own failure, placed at the value it is about.
  EXPECT_EQ(error_at(text, P("/c~1d/e"), "invalid type: null, expected a boolean").to_string(),
            "invalid type: null, expected a boolean at line 2 column 17");
  EXPECT_EQ(error_at(text, P("/x"), "missing").to_string(), "missing at line 1 column 1");
}

std::expected<int, std::string> half(int v) {
  if (v % 2 != 0) return std::unexpected("odd");
  return v / 2;
}

// Uses the macro both to initialise a variable and inside a return. For 6 the first half gives 3,
// and halving 3 then fails with "odd".
std::expected<int, std::string> quarter(int v) {
  int h = TAVIO_TRY(half(v));
  return TAVIO_TRY(half(h));
}

TEST(JsonStrict, ANulByteIsASyntaxErrorNotTheEndOfTheText) {
  using namespace std::string_literals;
  // The s suffix keeps each literal's full length, NUL included; as plain C strings they would end
  // at it, and the first would read as a valid 1.
  for (const auto& text : {"1\0 2"s, "{\"id\":1}\0{\"id\":2}"s, "\0"s, "[1,\0]"s}) {
    auto doc = parse_strict(text);
    ASSERT_FALSE(doc.has_value()) << doc->dump();
    EXPECT_NE(doc.error().message.find("NUL"), std::string::npos) << doc.error().to_string();
    EXPECT_FALSE(parse_strict_ordered(text).has_value());
  }
  auto doc = parse_strict("{\"a\":\n 1}\0"s);
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().line, 2u);
  // The second line holds a blank, 1 and a closing brace, so the NUL after them stands in column
  // 4.
  EXPECT_EQ(doc.error().column, 4u);
}

TEST(JsonStrict, LargeObjectsReadInLinearTime) {
  std::string text = "{";
  constexpr int kKeys = 100000;
  // Only the first key goes without a leading comma. Each value equals its key's number, which the
  // lookups below rely on.
  for (int i = 0; i < kKeys; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  text += "}";
  auto start = tavio::testing::thread_cpu_time();
  auto ordered = parse_strict_ordered(text);
  auto plain = parse_strict(text);
  auto took = tavio::testing::thread_cpu_time() - start;
  ASSERT_TRUE(ordered.has_value());
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(ordered->size(), std::size_t(kKeys));
  // The ordered document must still begin with the first key written, though its insertion skips
  // the map's own search.
  EXPECT_EQ(ordered->begin().key(), "k0");
  EXPECT_EQ((*ordered)["k99999"], kKeys - 1);
  EXPECT_EQ((*plain)["k123"], 123);
  // Quadratic insertion took minutes here; linear takes well under a second even with
  // sanitizers.
  EXPECT_LT(took, std::chrono::seconds(20));
  // A repeated key is still found among many.
  text.back() = ',';
  text += "\"k5\":0}";
  EXPECT_FALSE(parse_strict_ordered(text).has_value());
}

TEST(Try, PropagatesTheFirstError) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(6).error(), "odd");
}

}  // namespace
}  // namespace tavio::json
