#pragma once
// Joins the recorder's WAV pieces (same format, one after another) into one WAV file, so that
// audio whose intermediate transcription failed can travel with the final chunk.

#include <expected>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/dictation/dictation_recorder.h"

namespace tavio::app::dictation {

// The pieces in order; empty pieces are skipped. The time stamp is the last piece's, the
// duration the sum. An error names a piece that is not PCM WAV or differs in format.
std::expected<DictationAudio, std::string> join_wav_pieces(std::vector<DictationAudio> pieces);

// The playing time of a PCM WAV file in whole milliseconds; 0 for anything else.
std::uint64_t wav_duration_ms(std::string_view wav);

}  // namespace tavio::app::dictation
