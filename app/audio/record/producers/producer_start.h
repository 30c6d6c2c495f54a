#pragma once
// What every producer start hands back and takes: the one-shot senders of the WAV format for
// the WAV writer and the visualiser, and the started producer's name and format.

#include <string>

#include "app/audio/record/capture_config.h"
#include "runtime/oneshot.h"

namespace tavio::app::audio {

using WavSpecSender = runtime::oneshot::Sender<WavSpec>;

// The device's own name (not the requested one), or "Process <id>", and the capture's format.
struct StartedProducer {
  std::string device_name;
  AudioSpec spec;
  friend bool operator==(const StartedProducer&, const StartedProducer&) = default;
};

}  // namespace tavio::app::audio
