/*
 * Turns capture settings into text: source_labels picks a kind and device name by the active
 * variant alternative, and wav_spec_debug prints a stream format on one line.
 */
#include "app/audio/record/capture_config.h"

#include <fmt/format.h>

namespace tavio::app::audio {

SourceLabels source_labels(const CaptureSource& source) {
  // Needs one overload per alternative of CaptureSource::kind; std::visit does not compile if one
  // is missing.
  struct Visitor {
    SourceLabels operator()(const CaptureSource::DefaultInput&) const {
      return {"microphone", "default device"};
    }
    SourceLabels operator()(const CaptureSource::InputDevice& d) const {
      return {"microphone", d.name};
    }
    SourceLabels operator()(const CaptureSource::OutputLoopback& d) const {
      // Only an absent name becomes the default label; an empty one is kept.
      return {"system audio", d.name.value_or("default device")};
    }
    SourceLabels operator()(const CaptureSource::ProcessLoopback& p) const {
      return {"process", "Process " + std::to_string(p.process_id)};
    }
  };
  return std::visit(Visitor{}, source.kind);
}

std::string wav_spec_debug(const WavSpec& spec) {
  // Doubled braces print as single ones.
  return fmt::format(
      "WavSpec {{ channels: {}, sample_rate: {}, bits_per_sample: {}, sample_format: {} }}",
      spec.channels, spec.sample_rate, spec.bits_per_sample,
      spec.sample_format == WavSampleFormat::Float ? "Float" : "Int");
}

}  // namespace tavio::app::audio
