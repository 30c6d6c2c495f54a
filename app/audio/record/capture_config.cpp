#include "app/audio/record/capture_config.h"

namespace tavio::app::audio {

SourceLabels source_labels(const CaptureSource& source) {
  struct Visitor {
    SourceLabels operator()(const CaptureSource::DefaultInput&) const {
      return {"microphone", "default device"};
    }
    SourceLabels operator()(const CaptureSource::InputDevice& d) const {
      return {"microphone", d.name};
    }
    SourceLabels operator()(const CaptureSource::OutputLoopback& d) const {
      return {"system audio", d.name.value_or("default device")};
    }
    SourceLabels operator()(const CaptureSource::ProcessLoopback& p) const {
      return {"process", "Process " + std::to_string(p.process_id)};
    }
  };
  return std::visit(Visitor{}, source.kind);
}

}  // namespace tavio::app::audio
