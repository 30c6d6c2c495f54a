#pragma once
// Tables of what reading a record from JSON gives, for the tests of every area's argument
// records: each case's input and the record's fields written out, or "error: <text>".

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/record_reader.h"

namespace tavio::testing::record_cases {

struct Case {
  nlohmann::json input;
  std::string want;
};

template <typename R, typename Show>
void check(const std::vector<Case>& cases, Show show) {
  for (const auto& c : cases) {
    auto read = tavio::json::read_record<R>(c.input);
    std::string got = read ? show(*read) : "error: " + read.error();
    EXPECT_EQ(got, c.want) << c.input.dump();
  }
}

inline std::string opt_word(const std::optional<std::string>& v) {
  return v ? "\"" + *v + "\"" : "none";
}

}  // namespace tavio::testing::record_cases
