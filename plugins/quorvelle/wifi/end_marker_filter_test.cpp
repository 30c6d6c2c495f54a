#include "plugins/quorvelle/wifi/end_marker_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/quorvelle/wifi/scripted_server_for_test.h"

namespace tavio::quorvelle::wifi {
namespace {

using test::kNewMarker;
using test::kOldMarker;

std::span<const std::uint8_t> span_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

enum class Ending { marker, close, past_limit };

TEST(EndMarkerFilterTest, HandsOverExactlyTheFilesBytesHoweverTheStreamIsCut) {
  struct Case {
    const char* name;
    std::vector<std::string> blocks;
    std::uint64_t expected_size;
    Ending ending;
    std::string file;
  };
  const std::string ten = "0123456789";
  const Case cases[] = {
      {"no size, marker a byte at a time",
       {"abc", kNewMarker.substr(0, 1), kNewMarker.substr(1, 1), kNewMarker.substr(2, 1),
        kNewMarker.substr(3, 1), kNewMarker.substr(4)},
       0, Ending::marker, "abc"},
      {"no size, marker split across two reads",
       {ten + kOldMarker.substr(0, 2), kOldMarker.substr(2)}, 0, Ending::marker, ten},
      {"no size, only the marker", {kNewMarker}, 0, Ending::marker, ""},
      {"no size, marker-like bytes then more", {kNewMarker.substr(0, 3), kNewMarker.substr(3) + "x"},
       0, Ending::close, kNewMarker + "x"},
      {"no size, a short read after a long one", {"abcdefgh", "ij"}, 0, Ending::close,
       "abcdefghij"},
      {"no size, fewer bytes than a marker", {"ab", "c"}, 0, Ending::close, "abc"},
      {"no size, past the limit", {ten, "ab"}, 0, Ending::past_limit, ten + "ab"},
      {"size, marker split across two reads", {ten + kNewMarker.substr(0, 1), kNewMarker.substr(1)},
       10, Ending::marker, ten},
      {"size, surplus before the marker", {ten + "xy", kNewMarker}, 10, Ending::marker, ten},
      {"size, marker-like bytes inside the file", {"01234" + kNewMarker, kOldMarker}, 10,
       Ending::marker, "01234" + kNewMarker},
      // Whether bytes past the size are usable is the caller's judgement: they are kept.
      {"size, the peer closes past the size", {ten + "xy"}, 10, Ending::close, ten + "xy"},
      {"size, the peer closes short", {"01234"}, 10, Ending::close, "01234"},
      {"size, past the limit", {ten + "surplus"}, 10, Ending::past_limit, ten},
  };
  for (const auto& c : cases) {
    MemoryReadSink sink;
    EndMarkerFilter filter(c.expected_size);
    std::size_t received = 0;
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
      ASSERT_TRUE(filter.take(span_of(c.blocks[i]), sink).has_value()) << c.name;
      received += c.blocks[i].size();
      // Only the last block may complete the marker.
      if (i + 1 < c.blocks.size()) {
        EXPECT_FALSE(filter.marker().has_value()) << c.name << " " << i;
      }
    }
    switch (c.ending) {
      case Ending::marker:
        EXPECT_TRUE(filter.marker().has_value()) << c.name;
        break;
      case Ending::close:
        EXPECT_FALSE(filter.marker().has_value()) << c.name;
        ASSERT_TRUE(filter.finish_at_close(sink).has_value()) << c.name;
        break;
      case Ending::past_limit:
        EXPECT_FALSE(filter.marker().has_value()) << c.name;
        ASSERT_TRUE(filter.finish_past_limit(sink).has_value()) << c.name;
        break;
    }
    EXPECT_EQ(text_of(sink.bytes()), c.file) << c.name;
    EXPECT_EQ(filter.handed_over(), c.file.size()) << c.name;
    EXPECT_EQ(filter.received(), received) << c.name;
  }
}

// The file streams: after each read the sink has every byte that can no longer turn out to be
// the marker or surplus, so nothing close to the whole file waits in memory.
TEST(EndMarkerFilterTest, HoldsBackOnlyWhatMayStillBeTheMarkerOrSurplus) {
  const std::string block(65'536, 'd');
  for (const std::uint64_t expected : {std::uint64_t{0}, std::uint64_t{200'000}}) {
    MemoryReadSink sink;
    EndMarkerFilter filter(expected);
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(filter.take(span_of(block), sink).has_value());
      const auto received = filter.received();
      const auto settled = expected > 0 ? std::min(received, expected) : received - 5;
      EXPECT_EQ(sink.bytes().size(), settled) << expected << " after read " << i;
    }
  }
}

// A sink that refuses bytes ends the hand-over with its error; nothing is counted as handed.
TEST(EndMarkerFilterTest, ASinkFailureIsReturned) {
  class FullDisk final : public TcpReadSink {
   public:
    std::expected<void, QuorvelleError> start(std::uint64_t) override { return {}; }
    std::expected<void, QuorvelleError> append(std::span<const std::uint8_t>) override {
      return std::unexpected(QuorvelleError::internal("disk full"));
    }
  } full;
  EndMarkerFilter filter(0);
  const std::string bytes(100, 'x');
  const auto taken = filter.take(span_of(bytes), full);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error(), QuorvelleError::internal("disk full"));
  EXPECT_EQ(filter.handed_over(), 0u);
}

}  // namespace
}  // namespace tavio::quorvelle::wifi
