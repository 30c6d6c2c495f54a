/*
 * Passes ordered documents holding bytes that are not UTF-8 through plain_json and looks at what
 * comes out. Values may lose the exact bad byte, while keys must remain distinct, so the two are
 * tested separately.
 */
#include "base/json_plain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace tavio::json {
namespace {

TEST(PlainJson, KeepsEveryValueAndReplacesBytesThatAreNotUtf8) {
  nlohmann::ordered_json in;
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the 0
  // and 1 would join the ff.
  in["name"] = std::string(
      "REC\xff"
      "01.mp3");
  in["count"] = 3;
  in["nested"] = {{"reason", std::string("cut \xc3")}, {"ok", true}};
  const nlohmann::json out = plain_json(in);
  EXPECT_EQ(out["name"],
            "REC\xef\xbf\xbd"
            "01.mp3");
  EXPECT_EQ(out["nested"]["reason"], "cut \xef\xbf\xbd");
  EXPECT_EQ(out["count"], 3);
  EXPECT_EQ(out["nested"]["ok"], true);
  nlohmann::ordered_json text_only = "plain";
  EXPECT_EQ(plain_json(text_only), "plain");
}

// Keys that differ only in bytes that are not UTF-8, or in a U+FFFD of their own, stay apart;
// keys of plain text are kept as they are.
TEST(PlainJson, KeysThatDifferOnlyInBadBytesStayApart) {
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    const char* what;
    std::vector<std::string> keys;
  };
  // In the second case the four keys come out as U+FFFD followed by "ff", "U", "Uff" and "UU", so
  // none meets another.
  const Case cases[] = {
      {"two single bad bytes", {"\xff", "\xfe"}},
      {"a bad byte and its replacement", {"\xff", fffd, fffd + "ff", fffd + "U"}},
      {"a cut sequence and its bytes", {"cut \xc3", "cut \xc3\xc3", "cut \xc4"}},
      {"inside a key", {"a\x80" "b", "a\x81" "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    // Each member's value is its key's index, so a lost or overwritten member shows as a missing
    // number.
    for (std::size_t i = 0; i < c.keys.size(); ++i) object[c.keys[i]] = i;
    const nlohmann::json out = plain_json(nlohmann::ordered_json{{"plain key", object}});
    ASSERT_EQ(out["plain key"].size(), c.keys.size()) << out.dump();
    std::vector<int> values;
    for (const auto& [key, value] : out["plain key"].items()) {
      EXPECT_TRUE(utf8::is_valid(key)) << key;
      values.push_back(value);
    }
    // The plain result orders members by key, not by insertion, so the values are sorted before
    // they are compared with 0, 1, 2 and so on.
    std::sort(values.begin(), values.end());
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], static_cast<int>(i));
  }
  const nlohmann::json out = plain_json(nlohmann::ordered_json{{"\xff", 1}, {"\xfe", 2}});
  EXPECT_EQ(out, (nlohmann::json{{fffd + "ff", 1}, {fffd + "fe", 2}}));
}

}  // namespace
}  // namespace tavio::json
