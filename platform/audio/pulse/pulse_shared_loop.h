#pragma once
// One connection and callback thread for every record stream a host opens. A recording's
// microphone and speaker streams each woke a thread of their own for every read (hundreds of
// times a second under a short fragment); on one loop they share the thread and its wake-ups.
// The loop is made on first use, made again once the server went away, and ends with the
// last stream holding it.

#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "platform/audio/pulse/pulse_loop.h"

namespace tavio::platform::audio::pulse {

class SharedPulseLoop {
 public:
  explicit SharedPulseLoop(std::string client_name) : client_name_(std::move(client_name)) {}

  // The live loop, or a new connection; the error is the connection's.
  std::expected<std::shared_ptr<PulseLoop>, std::string> acquire();

 private:
  std::mutex mutex_;
  const std::string client_name_;
  std::weak_ptr<PulseLoop> loop_;
};

}  // namespace tavio::platform::audio::pulse
