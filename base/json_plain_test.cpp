#include "base/json_plain.h"

#include <gtest/gtest.h>

namespace tavio::json {
namespace {

TEST(PlainJson, KeepsEveryValueAndReplacesBytesThatAreNotUtf8) {
  nlohmann::ordered_json in;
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

}  // namespace
}  // namespace tavio::json
