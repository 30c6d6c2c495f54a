#pragma once
// Whether bytes begin like audio: the one test that decides whether a recording is plain,
// whether a decrypted name holds audio, and whether a key is the right one. One MPEG frame
// header also turns up by chance at the start of about one ciphertext in 3,600, so a frame
// header counts only when a second one follows where the first frame's length puts it.
//
// Audio when:
// - the bytes begin with the ID3 tag letters "ID3";
// - or they begin with a frame header the frame walker accepts and either hold exactly that
//   one frame, or hold the next frame's whole header right after it, and the walker accepts it.
// Not audio: fewer bytes than one whole frame, bytes that end before the second header is
// complete, and a free-format first frame (its length is not in its header).

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavio::app::quorvelle {

// Enough bytes for the rule on any frame the walker accepts (the longest is 2,881 bytes, so
// the second header ends before 2,885): the rule on this many leading bytes answers as the rule
// on the whole data does.
inline constexpr std::size_t kAudioProbeBytes = 4096;

bool has_audio_header(std::span<const std::uint8_t> bytes);

}  // namespace tavio::app::quorvelle
