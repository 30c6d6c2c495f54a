/*
 * Orders two dotted version texts part by part, and the first unequal part decides. The public
 * function trims, splits and pads; the helper compares one pair of parts.
 */
#include "plugins/quorvelle/protocol/version_order.h"

#include <algorithm>
#include <cstdint>

#include "base/utf8.h"
#include "plugins/quorvelle/protocol/number_text.h"
#include "plugins/quorvelle/protocol/text_protocol.h"

namespace tavio::quorvelle::protocol {
namespace {

// Numbers compare by value, so "10" follows "9" and "01" equals "1". If either part is not a
// number, both compare as text: "1" comes before "1-rc".
std::strong_ordering compare_part(std::string_view a, std::string_view b) {
  const auto x = parse_unsigned<std::uint64_t>(a);
  const auto y = parse_unsigned<std::uint64_t>(b);
  if (x && y) return *x <=> *y;
  // Byte order, as unsigned bytes; a proper prefix first.
  const auto common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    // Plain char may be signed, which would sort bytes from 0x80 up before ASCII.
    const auto l = static_cast<unsigned char>(a[i]);
    const auto r = static_cast<unsigned char>(b[i]);
    if (l != r) return l <=> r;
  }
  return a.size() <=> b.size();
}

}  // namespace

std::strong_ordering firmware_version_cmp(std::string_view a, std::string_view b) {
  const auto left = split_on(utf8::trim(a), '.');
  const auto right = split_on(utf8::trim(b), '.');
  const auto count = std::max(left.size(), right.size());
  // Runs to the longer list, so "2.0" equals "2.0.0" and precedes "2.0.1".
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view l = i < left.size() ? left[i] : "0";
    const std::string_view r = i < right.size() ? right[i] : "0";
    if (const auto order = compare_part(l, r); order != std::strong_ordering::equal) return order;
  }
  return std::strong_ordering::equal;
}

}  // namespace tavio::quorvelle::protocol
