#include "app/audio/recorder/pipeline_captures.h"

#include <utility>

#include "app/audio/capture_devices/starts/second_generation_start.h"

namespace tavio::app::audio {

namespace {

std::expected<RecordingHandle, RecorderError> recorder_result(CaptureStartResult started) {
  if (started) return std::move(*started);
  if (started.error().record)
    return std::unexpected(RecorderError(std::move(*started.error().record)));
  return std::unexpected(RecorderError(std::move(started.error().message)));
}

RecorderError first_generation_missing() {
  return RecorderError(std::string("First-generation capture is not available in this build"));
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
    CaptureEventsPtr, std::optional<std::string>, std::string) {
  co_return std::unexpected(first_generation_missing());
}

RecorderCaptures::Started<FirstGenerationStarted> PipelineCaptures::start_speakers_v1(
    CaptureEventsPtr, std::optional<std::string>, std::string) {
  co_return std::unexpected(first_generation_missing());
}

}  // namespace tavio::app::audio
