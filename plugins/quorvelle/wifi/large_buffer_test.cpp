#include "plugins/quorvelle/wifi/large_buffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace tavio::quorvelle::wifi {
namespace {

// "[madvise]" or "[always]" in the system's setting: huge pages are given on request.
bool huge_pages_on_request() {
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  std::getline(setting, text);
  return text.find("[never]") == std::string::npos && !text.empty();
}

// The flags of this process's mapping that holds `address` ("hg": huge pages requested).
std::string mapping_flags_at(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(maps, line)) {
    unsigned long long from = 0, to = 0;
    // A mapping's first line: "<from>-<to> <permissions> …".
    if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2) {
      inside = from <= at && at < to;
      continue;
    }
    if (inside && line.starts_with("VmFlags:")) return line;
  }
  return {};
}

TEST(LargeBufferTest, ALargeReservationAsksForHugePagesAndStaysEmpty) {
  std::vector<std::uint8_t> buffer;
  reserve_large_buffer(buffer, std::size_t{16} << 20);
  EXPECT_TRUE(buffer.empty());
  ASSERT_GE(buffer.capacity(), std::size_t{16} << 20);
  if (!huge_pages_on_request()) GTEST_SKIP() << "huge pages are off on this system";
  const auto flags = mapping_flags_at(buffer.data() + (std::size_t{8} << 20));
  ASSERT_FALSE(flags.empty());
  EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
}

}  // namespace
}  // namespace tavio::quorvelle::wifi
