#include "plugins/quorvelle/ota/firmware_update.h"

#include <utility>

#include "base/log.h"
#include "runtime/runtime.h"
#include "shell/path_resolver.h"

namespace tavio::quorvelle::ota {

namespace {

constexpr std::string_view kFirmwareUpdateTarget = "quorvelle::ota::coordinator";

// A relay that is gone loses the event; the update still runs to its end.
boost::asio::awaitable<void> send_event(runtime::mpsc::Sender<OtaEvent>& events, OtaEvent event) {
  (void)co_await events.send(std::move(event));
}

boost::asio::awaitable<void> send_ota_state(runtime::mpsc::Sender<OtaEvent>& events,
                                            OtaStatus status, OtaMode mode,
                                            std::optional<double> progress,
                                            std::uint64_t transferred, std::uint64_t total,
                                            const std::optional<std::string>& target_version) {
  OtaStatePayload payload{status, mode,           progress,     transferred,
                          total,  target_version, std::nullopt, std::nullopt};
  // Events are built as named values: g++ 12 destroys temporaries inside a co_await twice.
  OtaEvent event{std::move(payload)};
  co_await send_event(events, std::move(event));
}

boost::asio::awaitable<void> send_ota_failed(runtime::mpsc::Sender<OtaEvent>& events,
                                             std::string_view code, std::string_view message,
                                             OtaStatus status, bool retryable) {
  OtaEvent event{OtaFailedPayload{std::string(code), std::string(message), status, retryable}};
  co_await send_event(events, std::move(event));
}

struct FailureCode {
  const char* code;
  bool retryable;
};

FailureCode transfer_failure_code(const QuorvelleError& error) {
  switch (error.kind()) {
    case QuorvelleError::Kind::OtaStartHandshakeTimeout:
      return {"OTA_START_TIMEOUT", true};
    case QuorvelleError::Kind::OtaFrameWriteFailed:
      return {"OTA_FRAME_WRITE_FAILED", true};
    case QuorvelleError::Kind::OtaCompletionTimeout:
      return {"OTA_COMPLETION_TIMEOUT", true};
    case QuorvelleError::Kind::OtaDeviceError:
      return {"OTA_DEVICE_ERROR", true};
    case QuorvelleError::Kind::OtaCancelled:
      return {"OTA_CANCELLED", false};
    default:
      return {"OTA_UNKNOWN_ERROR", true};
  }
}

}  // namespace

boost::asio::awaitable<void> forward_ota_progress(runtime::mpsc::Receiver<OtaProgress> progress,
                                                  runtime::mpsc::Sender<OtaEvent> events,
                                                  std::optional<std::string> target_version,
                                                  OtaMode mode) {
  for (;;) {
    auto next = co_await progress.recv();
    if (!next) co_return;
    std::optional<double> fraction;
    if (next->total_bytes != 0) {
      fraction = static_cast<double>(next->bytes_sent) / static_cast<double>(next->total_bytes);
    }
    co_await send_ota_state(events, OtaStatus::transferring, mode, fraction, next->bytes_sent,
                            next->total_bytes, target_version);
  }
}

boost::asio::awaitable<void> run_firmware_update(OtaUpdate update, FirmwareCacheSettings settings) {
  auto& events = update.events;
  const OtaMode mode = update.mode == TransportKind::Wifi ? OtaMode::wifi : OtaMode::ble;
  std::optional<std::string> target_version;
  ImageResult image = std::unexpected(QuorvelleError::internal("no image"));
  if (const auto* download = std::get_if<FirmwareSource::Download>(&update.source.value)) {
    target_version = download->target_version;
    co_await send_ota_state(events, OtaStatus::downloading, mode, std::nullopt, 0, 0,
                            target_version);
    image = co_await get_or_download_firmware(settings, download->url, download->device_model,
                                              download->target_version);
    if (!image) {
      const auto message = image.error().display();
      co_await send_ota_failed(events, "FIRMWARE_DOWNLOAD_FAILED", message, OtaStatus::downloading,
                               true);
      co_return;
    }
  } else {
    const auto& local = std::get<FirmwareSource::LocalFile>(update.source.value);
    image = co_await load_firmware_file(local.path);
    if (!image) {
      const auto message = image.error().display();
      co_await send_ota_failed(events, "FIRMWARE_LOAD_FAILED", message, OtaStatus::starting, true);
      co_return;
    }
  }
  const std::uint64_t size = image->size;
  co_await send_ota_state(events, OtaStatus::starting, mode, std::nullopt, 0, 0, target_version);
  co_await send_ota_state(events, OtaStatus::transferring, mode, 0.0, 0, size, target_version);
  if (mode == OtaMode::wifi) {
    co_await send_ota_failed(events, "UNSUPPORTED_MODE", "WiFi OTA not yet implemented",
                             OtaStatus::starting, false);
    co_return;
  }

  auto [progress_tx, progress_rx] = runtime::mpsc::channel<OtaProgress>(kOtaProgressCapacity);
  auto* rt = runtime::Runtime::current();
  auto forwarder =
      rt->spawn(forward_ota_progress(std::move(progress_rx), events, target_version, mode));
  BleOtaExecutor executor;
  auto transfer = executor.execute(std::move(image->bytes), std::move(update.transport),
                                   std::move(progress_tx), std::move(update.cancelled));
  auto result = co_await std::move(transfer);
  // The progress task is stopped before the last event so that nothing follows it.
  forwarder.abort();
  (void)co_await forwarder.join();

  if (result) {
    co_await send_ota_state(events, OtaStatus::finalizing, mode, 1.0, result->total_bytes, size,
                            target_version);
    TAVIO_INFO(kFirmwareUpdateTarget, "[OTA] Completed: {} bytes in {}ms, {} ACKs",
               result->total_bytes, result->elapsed_ms, result->acks_received);
    OtaEvent completed{OtaCompletedPayload{target_version}};
    co_await send_event(events, std::move(completed));
    co_return;
  }
  const auto failure = transfer_failure_code(result.error());
  TAVIO_ERROR(kFirmwareUpdateTarget, "[OTA] Failed: {}", result.error().display());
  const auto message = result.error().display();
  co_await send_ota_failed(events, failure.code, message, OtaStatus::failed, failure.retryable);
}

OtaCoordinatorBody firmware_update_body(FirmwareCacheSettings settings) {
  return [settings = std::move(settings)](OtaUpdate update) {
    return run_firmware_update(std::move(update), settings);
  };
}

OtaCoordinatorBody firmware_update_body(const shell::PathResolver& paths) {
  auto base = paths.resolve(shell::BaseDirectory::app_local_data);
  return firmware_update_body(
      FirmwareCacheSettings::from_environment(base ? std::optional(*base) : std::nullopt));
}

}  // namespace tavio::quorvelle::ota
