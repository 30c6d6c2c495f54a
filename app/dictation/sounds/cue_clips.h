#pragma once
// The three built-in cue sounds, each a complete WAV file held in memory: RIFF/WAVE, a 16-byte
// "fmt " chunk (PCM, 2 channels, 48 kHz, 16 bit), a 26-byte LIST/INFO chunk naming the
// software, and 2.000 s of samples (384,078 bytes in all). They are made by the program on
// first use rather than read from disk.

#include <string_view>

#include "app/ipc/dictation_commands.h"

namespace tavio::app::dictation {

inline constexpr std::size_t kCueClipBytes = 384078;

// Start, Stop, Error: three distinct chimes, peaking near 21 %, 66 % and 27 % of full scale.
std::string_view cue_clip(SoundCue cue);

// "Start", "Stop", "Error".
std::string_view cue_name(SoundCue cue);

}  // namespace tavio::app::dictation
