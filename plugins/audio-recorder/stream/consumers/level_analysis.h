#pragma once
// The level meter's arithmetic lives in base/ (the capture visualiser draws the same bars).

#include "base/audio_levels.h"

namespace tavio::audio_recorder {

using audio_levels::band_table_for_rate;
using audio_levels::BandTable;
using audio_levels::compute_levels;
using audio_levels::kBandCount;
using audio_levels::kLevelBins;
using audio_levels::kLevelWindow;
using audio_levels::magnitude_spectrum;
using audio_levels::mix_to_mono;
using audio_levels::SampleRing;

}  // namespace tavio::audio_recorder
