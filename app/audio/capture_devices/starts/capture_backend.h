#pragma once
// The platform's producers behind the capture pipeline: a device capture (microphone or the
// loopback of an output device) on the audio host, and the capture of one process's audio
// through the platform's per-process loopback. One instance lives for the whole program.

#include <cstdint>
#include <expected>
#include <memory>

#include "app/audio/record/consumers/capture_router.h"
#include "platform/audio/host.h"
#include "platform/audio/process_loopback.h"
#include "platform/audio/sessions.h"

namespace tavio::app::audio {

class CaptureBackend final : public CaptureProducers {
 public:
  CaptureBackend(std::shared_ptr<platform::audio::Host> host,
                 std::shared_ptr<platform::audio::ProcessLoopbackClient> loopback,
                 std::shared_ptr<platform::audio::ProcessTable> processes);

  platform::audio::Host& host() { return *host_; }

  // Blocks the calling thread until the producer reports its stream built (at most 10 s).
  std::expected<StartedProducer, RecordError> start_device_producer(ProducerLinks links) override;
  std::expected<StartedProducer, RecordError> start_process_loopback(
      ProducerLinks links, std::uint32_t process_id) override;

 private:
  std::shared_ptr<platform::audio::Host> host_;
  std::shared_ptr<platform::audio::ProcessLoopbackClient> loopback_;
  std::shared_ptr<platform::audio::ProcessTable> processes_;
};

}  // namespace tavio::app::audio
