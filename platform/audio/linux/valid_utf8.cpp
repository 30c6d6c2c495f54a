/*
 * Copies each valid sequence through unchanged and writes U+FFFD for a byte at which none can be
 * decoded.
 */
#include "platform/audio/linux/valid_utf8.h"

#include <utf8proc.h>

namespace tavio::platform::audio::linux_backend {

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(bytes.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      out += "\xEF\xBF\xBD";
      // One byte is skipped, so what follows is tried afresh: 61 FF 62 keeps both letters.
      ++p;
      --left;
      continue;
    }
    out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    p += n;
    left -= n;
  }
  return out;
}

}  // namespace tavio::platform::audio::linux_backend
