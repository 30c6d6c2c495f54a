#pragma once
// The audio recorder plugin's choice of the dictation input device, as the application's
// command dictation_set_input_device reaches it.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>

namespace tavio::audio_recorder {

class DictationInputDevice {
 public:
  virtual ~DictationInputDevice() = default;
  // None: the system's default input device.
  virtual boost::asio::awaitable<std::expected<void, std::string>> select(
      std::optional<std::string> device_name) = 0;
};

}  // namespace tavio::audio_recorder
