#pragma once
// The recorder's handle of one running capture: plays, pauses and stops it through the
// capture's control channel. Moved, never copied.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/audio/record/capture_config.h"
#include "app/audio/record/control_message.h"
#include "app/audio/record/record_error.h"
#include "app/audio/record/writer_stats.h"
#include "app/audio/record/writer_thread.h"

namespace tavio::app::audio {

class IntegrityMonitor;

class RecordingHandle {
 public:
  RecordingHandle(std::string device_name, ControlSender control_tx,
                  std::shared_ptr<IntegrityMonitor> integrity,
                  std::optional<WriterThread> writer_thread, std::optional<AudioSpec> spec);
  RecordingHandle(RecordingHandle&&) noexcept = default;
  RecordingHandle& operator=(RecordingHandle&&) noexcept = default;

  const std::string& device_name() const { return device_name_; }
  const std::optional<AudioSpec>& spec() const { return spec_; }
  const std::shared_ptr<IntegrityMonitor>& integrity() const { return integrity_; }

  // Starts or resumes the capture; waits at most 2 s (run-time clock) for the producer's answer.
  boost::asio::awaitable<std::expected<void, RecordError>> play();
  boost::asio::awaitable<std::expected<void, RecordError>> pause();
  // Tells the capture to end without waiting for it: captures told one after the other end at
  // one moment, whatever their writers then take to finish.
  void request_stop();
  // Ends the capture (unless request_stop() did) and waits, without a deadline, until the
  // writer has finished. The first call takes the writer's thread; later ones find it gone.
  boost::asio::awaitable<std::expected<WriterStatsSnapshot, RecordError>> stop();

 private:
  boost::asio::awaitable<std::expected<void, RecordError>> acknowledged(bool play,
                                                                         std::string timeout_text);

  std::string device_name_;
  ControlSender control_tx_;
  std::shared_ptr<IntegrityMonitor> integrity_;
  std::optional<WriterThread> writer_thread_;
  std::optional<AudioSpec> spec_;
  bool stop_sent_ = false;
};

}  // namespace tavio::app::audio
