#include "app/audio/recorder/pipeline_captures.h"

#include <utility>

#include "app/audio/capture_devices/starts/first_generation/first_generation_start.h"
#include "app/audio/capture_devices/starts/second_generation_start.h"

namespace tavio::app::audio {

namespace {

std::expected<RecordingHandle, RecorderError> recorder_result(CaptureStartResult started) {
  if (started) return std::move(*started);
  if (started.error().record)
    return std::unexpected(RecorderError(std::move(*started.error().record)));
  return std::unexpected(RecorderError(std::move(started.error().message)));
}

V1CaptureCommand command_for(FirstGenerationControl control) {
  switch (control) {
    case FirstGenerationControl::pause:
      return V1CaptureCommand::Pause;
    case FirstGenerationControl::resume:
      return V1CaptureCommand::Resume;
    case FirstGenerationControl::stop:
      break;
  }
  return V1CaptureCommand::Stop;
}

std::expected<FirstGenerationStarted, RecorderError> recorder_result(V1StartResult started) {
  if (!started) return std::unexpected(RecorderError(std::move(started.error())));
  auto commands = std::make_shared<V1CommandSender>(std::move(started->commands));
  // The capture's channel closes once its file is finalised.
  auto finished = std::make_shared<CaptureFinished>([commands] { return commands->is_closed(); });
  FirstGenerationSender sender(
      [commands](FirstGenerationControl control) {
        return commands->try_send(command_for(control)).has_value();
      },
      std::move(finished));
  return FirstGenerationStarted{std::move(sender), std::move(started->device_name)};
}

}  // namespace

PipelineCaptures::PipelineCaptures(std::shared_ptr<CaptureBackend> backend,
                                   std::shared_ptr<AudioSessionProcesses> processes)
    : backend_(std::move(backend)), processes_(std::move(processes)) {}

RecorderCaptures::Started<RecordingHandle> PipelineCaptures::start_microphone_v2(
    CaptureEventsPtr events, std::string path, std::optional<std::string> device) {
  CaptureApp app{backend_, processes_, std::move(events)};
  auto starting = MicrophoneV2::start(std::move(app), std::move(path), std::move(device));
  co_return recorder_result(co_await std::move(starting));
}

RecorderCaptures::Started<RecordingHandle> PipelineCaptures::start_speakers_v2(
    CaptureEventsPtr events, std::string path, std::optional<std::string> device) {
  CaptureApp app{backend_, processes_, std::move(events)};
  auto starting = SpeakersV2::start(std::move(app), std::move(path), std::move(device));
  co_return recorder_result(co_await std::move(starting));
}

RecorderCaptures::Started<FirstGenerationStarted> PipelineCaptures::start_microphone_v1(
    CaptureEventsPtr events, std::optional<std::string> device, std::string path) {
  CaptureApp app{backend_, processes_, std::move(events)};
  auto starting = MicrophoneV1::start(std::move(app), std::move(device), std::move(path));
  co_return recorder_result(co_await std::move(starting));
}

RecorderCaptures::Started<FirstGenerationStarted> PipelineCaptures::start_speakers_v1(
    CaptureEventsPtr events, std::optional<std::string> device, std::string path) {
  CaptureApp app{backend_, processes_, std::move(events)};
  auto starting = SpeakersV1::start(std::move(app), std::move(device), std::move(path));
  co_return recorder_result(co_await std::move(starting));
}

}  // namespace tavio::app::audio
