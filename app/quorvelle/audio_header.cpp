/*
 * Tries the ID3 letters first, then steps over the first frame to the header behind it.
 */
#include "app/quorvelle/audio_header.h"

#include "app/quorvelle/mp3_frames.h"

namespace tavio::app::quorvelle {

bool has_audio_header(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 3 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3') return true;
  const auto first = mpeg_frame_length(bytes);
  if (!first) return false;
  if (*first == bytes.size()) return true;
  // Also keeps subspan in range: a 417-byte frame needs 421 bytes.
  if (bytes.size() < std::size_t{*first} + 4) return false;
  return mpeg_frame_length(bytes.subspan(*first)).has_value();
}

}  // namespace tavio::app::quorvelle
