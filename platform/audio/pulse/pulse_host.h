#pragma once
// The PulseAudio backend (also PipeWire's pulse server): inputs are the sources that are not
// monitors, outputs the sinks; a loopback stream records a sink's monitor source. Audio
// sessions are the sink inputs whose client names its process.

#include <memory>

#include "platform/audio/host.h"
#include "platform/audio/sessions.h"

namespace tavio::platform::audio::pulse {

std::shared_ptr<Host> make_pulse_host();
std::shared_ptr<AudioSessionEnumerator> make_pulse_session_enumerator();

}  // namespace tavio::platform::audio::pulse
