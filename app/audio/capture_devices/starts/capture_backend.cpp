#include "app/audio/capture_devices/starts/capture_backend.h"

#include <optional>
#include <utility>

#include "app/audio/record/producers/device/device_producer_start.h"
#include "app/audio/record/producers/process_loopback/process_loopback_producer.h"
#include "runtime/runtime.h"

namespace tavio::app::audio {

namespace {

// The start time of the process now behind `pid`: the capture checks it again before each run,
// since an id may be reused once the process has gone.
std::optional<std::uint64_t> start_time_of(platform::audio::ProcessTable& table, std::uint32_t pid) {
  for (const auto& entry : table.snapshot()) {
    if (entry.pid == pid) return entry.start_time;
  }
  return std::nullopt;
}

}  // namespace

CaptureBackend::CaptureBackend(std::shared_ptr<platform::audio::Host> host,
                               std::shared_ptr<platform::audio::ProcessLoopbackClient> loopback,
                               std::shared_ptr<platform::audio::ProcessTable> processes)
    : host_(std::move(host)), loopback_(std::move(loopback)), processes_(std::move(processes)) {}

std::expected<StartedProducer, RecordError> CaptureBackend::start_device_producer(
    ProducerLinks links) {
  // The readiness wait runs on a run time of its own: the caller may be a task of another one,
  // whose thread this start blocks anyway.
  auto runtime = runtime::Runtime::create({.worker_threads = 1, .thread_name = "capture-start"});
  if (!runtime) {
    return std::unexpected(RecordError::internal_communication_error(
        "Could not start the capture's start-up run time: " + runtime.error()));
  }
  DeviceProducerStart start{std::move(links.frames),     std::move(links.stats),
                            std::move(links.integrity),  std::move(links.control),
                            std::move(links.writer_spec), std::move(links.visualizer_spec),
                            std::move(links.events)};
  auto starting = [this, source = std::move(links.source), start = std::move(start)]() mutable
      -> boost::asio::awaitable<std::expected<StartedProducer, RecordError>> {
    co_return co_await audio::start_device_producer(*host_, std::move(source), std::move(start));
  };
  return (*runtime)->block_on(std::move(starting));
}

std::expected<StartedProducer, RecordError> CaptureBackend::start_process_loopback(
    ProducerLinks links, std::uint32_t process_id) {
  ProcessLoopbackProducer producer{.process_id = process_id,
                                   .start_time = start_time_of(*processes_, process_id),
                                   .events = std::move(links.events),
                                   .frame_sender = std::move(links.frames),
                                   .stats = std::move(links.stats),
                                   .integrity_monitor = std::move(links.integrity),
                                   .control_receiver = std::move(links.control),
                                   .client = loopback_};
  return ProcessLoopbackProducer::start(std::move(producer), std::move(links.writer_spec),
                                        std::move(links.visualizer_spec));
}

}  // namespace tavio::app::audio
