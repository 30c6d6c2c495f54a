// SipHash-1-3 against the reference implementation's outputs (testdata/, with where they came
// from): the 128-bit form over inputs of every length 0..63 (all tail lengths and
// several whole words), and the 64-bit form over names.

#include "base/siphash.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tavio {
namespace {

std::vector<std::string> data_lines(const std::string& name) {
  std::ifstream in(std::string(TAVIO_BASE_TESTDATA) + "/" + name);
  EXPECT_TRUE(in.good()) << "cannot read " << name;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

std::uint64_t load_le(const std::string& hex16) {
  std::uint64_t out = 0;
  for (int i = 0; i < 8; ++i) out |= std::stoull(hex16.substr(2 * i, 2), nullptr, 16) << (8 * i);
  return out;
}

TEST(SipHash13, MatchesTheReference128BitVectors) {
  auto lines = data_lines("siphash-1-3-128.txt");
  ASSERT_EQ(lines.size(), 64u);
  const std::uint64_t k0 = 0x0706050403020100ULL;  // key bytes 00..0f, little-endian words
  const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
  for (const auto& line : lines) {
    std::istringstream fields(line);
    std::size_t length = 0;
    std::string hex;
    fields >> length >> hex;
    ASSERT_EQ(hex.size(), 32u) << line;
    std::vector<std::uint8_t> input(length);
    for (std::size_t i = 0; i < length; ++i) input[i] = static_cast<std::uint8_t>(i);
    SipHash128 h = siphash13_128(k0, k1, input);
    EXPECT_EQ(h.first, load_le(hex.substr(0, 16))) << "length " << length;
    EXPECT_EQ(h.second, load_le(hex.substr(16, 16))) << "length " << length;
  }
}

TEST(SipHash13, MatchesTheReference64BitVectorsOverNames) {
  auto lines = data_lines("siphash-1-3-64-names.txt");
  ASSERT_EQ(lines.size(), 6u);
  for (const auto& line : lines) {
    auto close = line.rfind('"');
    ASSERT_NE(close, 0u) << line;
    std::string text = line.substr(1, close - 1);
    std::uint64_t expected = std::stoull(line.substr(close + 2), nullptr, 16);
    EXPECT_EQ(siphash13_64(0, 0, text + '\xff'), expected) << text;
  }
}

}  // namespace
}  // namespace tavio
