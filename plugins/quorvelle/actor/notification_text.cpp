/*
 * Decodes a notification's bytes first and trims the resulting text afterwards.
 */
#include "plugins/quorvelle/actor/notification_text.h"

#include <string_view>

#include "base/utf8_lossy.h"

namespace tavio::quorvelle {

std::string decode_notification_text(std::span<const std::uint8_t> bytes) {
  std::string text =
      utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // The explicit length 4 keeps the leading NUL in the set; without it the view would end there,
  // empty.
  constexpr std::string_view kStripped("\0\r\n ", 4);
  const auto first = text.find_first_not_of(kStripped);
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(kStripped);
  return text.substr(first, last - first + 1);
}

}  // namespace tavio::quorvelle
