#include "plugins/quorvelle/wifi/end_marker_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "plugins/quorvelle/wifi/end_marker.h"
#include "plugins/quorvelle/wifi/scripted_server_for_test.h"
#include "plugins/quorvelle/wifi/tcp_client.h"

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
       0,
       Ending::marker,
       "abc"},
      {"no size, marker split across two reads",
       {ten + kOldMarker.substr(0, 2), kOldMarker.substr(2)},
       0,
       Ending::marker,
       ten},
      {"no size, only the marker", {kNewMarker}, 0, Ending::marker, ""},
      {"no size, marker-like bytes then more",
       {kNewMarker.substr(0, 3), kNewMarker.substr(3) + "x"},
       0,
       Ending::close,
       kNewMarker + "x"},
      {"no size, a short read after a long one",
       {"abcdefgh", "ij"},
       0,
       Ending::close,
       "abcdefghij"},
      {"no size, fewer bytes than a marker", {"ab", "c"}, 0, Ending::close, "abc"},
      {"no size, past the limit", {ten, "ab"}, 0, Ending::past_limit, ten + "ab"},
      {"size, marker split across two reads",
       {ten + kNewMarker.substr(0, 1), kNewMarker.substr(1)},
       10,
       Ending::marker,
       ten},
      {"size, surplus before the marker", {ten + "xy", kNewMarker}, 10, Ending::marker, ten},
      {"size, marker-like bytes inside the file",
       {"01234" + kNewMarker, kOldMarker},
       10,
       Ending::marker,
       "01234" + kNewMarker},
      // With a size, the bytes past it are never the file's, marker or not.
      {"size, the peer closes past the size", {ten + "xy"}, 10, Ending::close, ten},
      {"size, marker and more in the same read", {ten + kNewMarker + "x"}, 10, Ending::marker, ten},
      {"size, surplus, marker and more in the same read",
       {ten + "ab" + kOldMarker + "xyz"},
       10,
       Ending::marker,
       ten},
      {"size, marker straddling reads and more after it",
       {ten + kOldMarker.substr(0, 3), kOldMarker.substr(3) + "x"},
       10,
       Ending::marker,
       ten},
      {"size, marker bytes and more, then the close",
       {ten + kNewMarker.substr(0, 4) + "x"},
       10,
       Ending::close,
       ten},
      {"size, the peer closes short", {"01234"}, 10, Ending::close, "01234"},
      {"size, past the limit", {ten + std::string(65'542, 's')}, 10, Ending::past_limit, ten},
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
        EXPECT_FALSE(filter.past_limit()) << c.name;
        EXPECT_TRUE(filter.marker().has_value()) << c.name;
        break;
      case Ending::close:
        EXPECT_FALSE(filter.marker().has_value()) << c.name;
        ASSERT_TRUE(filter.finish_at_close(sink).has_value()) << c.name;
        break;
      case Ending::past_limit:
        EXPECT_FALSE(filter.marker().has_value()) << c.name;
        // 500 MiB without a size is left to the client's own test.
        if (c.expected_size > 0) {
          EXPECT_TRUE(filter.past_limit()) << c.name;
        }
        ASSERT_TRUE(filter.finish_past_limit(sink).has_value()) << c.name;
        break;
    }
    EXPECT_EQ(text_of(sink.bytes()), c.file) << c.name;
    EXPECT_EQ(filter.handed_over(), c.file.size()) << c.name;
    EXPECT_EQ(filter.received(), received) << c.name;
  }
}

// What one read of a whole stream comes to: the file, and how the read ended.
struct StreamResult {
  std::string file;
  Ending ending = Ending::close;
  friend bool operator==(const StreamResult&, const StreamResult&) = default;
};

std::ostream& operator<<(std::ostream& out, const StreamResult& r) {
  return out << "{" << r.file.size() << " bytes, ending " << static_cast<int>(r.ending) << "}";
}

// The stream cut at `cuts` (ascending offsets), read the way the client reads: after each
// block, a marker ends the read, then the size limit does; the stream's end is the peer's close.
StreamResult read_in_blocks(const std::string& stream, std::uint64_t expected_size,
                            const std::vector<std::size_t>& cuts) {
  MemoryReadSink sink;
  EndMarkerFilter filter(expected_size);
  std::size_t from = 0;
  auto next_end = cuts.begin();
  while (from < stream.size()) {
    const std::size_t to = next_end == cuts.end() ? stream.size() : *next_end++;
    if (to <= from) continue;
    EXPECT_TRUE(filter.take(span_of(stream.substr(from, to - from)), sink).has_value());
    from = to;
    if (filter.marker()) return {text_of(sink.bytes()), Ending::marker};
    if (filter.past_limit()) {
      EXPECT_TRUE(filter.finish_past_limit(sink).has_value());
      return {text_of(sink.bytes()), Ending::past_limit};
    }
  }
  EXPECT_TRUE(filter.finish_at_close(sink).has_value());
  return {text_of(sink.bytes()), Ending::close};
}

TEST(EndMarkerFilterTest, HowTheSocketCutsTheStreamNeverChangesTheFile) {
  std::mt19937 random(5);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const std::string markers[] = {kOldMarker, kNewMarker};
  // Bytes that make marker-like runs likely.
  const std::string alphabet("\xCB\xBA\x5A\x02\x0F\x8F\x04xy", 9);
  auto noise = [&](std::size_t n) {
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i) {
      if (pick(8) == 0) {
        const auto& m = markers[pick(2)];
        bytes += m.substr(0, 1 + pick(m.size()));  // a whole or partial marker
      } else {
        bytes += alphabet[pick(alphabet.size())];
      }
    }
    return bytes;
  };

  for (int round = 0; round < 600; ++round) {
    const bool sized = round % 3 != 0;
    std::string stream;
    std::uint64_t expected = 0;
    if (sized) {
      // The file (marker-like bytes inside it are data), surplus, a marker or none, more bytes;
      // now and then a surplus long enough to pass the limit, or a close before the end.
      expected = 1 + pick(200);
      stream = noise(expected).substr(0, expected);
      while (stream.size() < expected) stream += 'z';
      stream += noise(pick(4));
      if (round % 50 == 1) stream += std::string(kExpectedSizeAllowance - pick(10), 's');
      if (pick(4) != 0) stream += markers[pick(2)];
      stream += noise(pick(6));
      if (pick(10) == 0) stream.resize(pick(stream.size() + 1));
    } else {
      // Without a size the marker counts only at the end of what has arrived, so a marker with
      // bytes after it ends the file only where a read happens to stop. Such streams are the
      // ones whose result depends on the cut; here the only marker is the last bytes, if any.
      do {
        stream = noise(pick(120));
      } while (find_end_marker(span_of(stream), 0));
      if (pick(3) != 0) {
        stream += markers[pick(2)];
        if (find_end_marker(span_of(stream), 0)->offset != stream.size() - 5) continue;
      }
    }

    const auto whole = read_in_blocks(stream, expected, {});
    if (sized) {
      EXPECT_EQ(whole.file, stream.substr(0, std::min<std::size_t>(expected, stream.size())));
    }
    std::vector<std::size_t> bytewise(stream.size());
    std::iota(bytewise.begin(), bytewise.end(), std::size_t{1});
    ASSERT_EQ(read_in_blocks(stream, expected, bytewise), whole)
        << "round " << round << ", a byte at a time";
    for (int s = 0; s < 8; ++s) {
      std::vector<std::size_t> cuts(1 + pick(6));
      for (auto& cut : cuts) cut = pick(stream.size() + 1);
      std::sort(cuts.begin(), cuts.end());
      ASSERT_EQ(read_in_blocks(stream, expected, cuts), whole) << "round " << round;
    }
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
