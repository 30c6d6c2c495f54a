#pragma once
// The microphone chosen for dictation, as a device id; none means the system default. Set by
// the application command dictation_set_input_device, read by every dictation start.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/host.h"
#include "plugins/audio-recorder/dictation/dictation_input_choice.h"
#include "runtime/async_rwlock.h"

namespace tavio::audio_recorder {

class DictationInputStore {
 public:
  boost::asio::awaitable<std::optional<std::string>> get();
  boost::asio::awaitable<void> set(std::optional<std::string> device_id);

 private:
  runtime::AsyncRwLock<std::optional<std::string>> device_id_;
};

// Turns a device name into its id (trimmed, exact match among the input devices; "default",
// blank or unknown names store none) and stores it.
boost::asio::awaitable<void> set_dictation_input_device(platform::audio::Host& host,
                                                        DictationInputStore& store,
                                                        std::optional<std::string> device_name);

// The command seam the application's dictation_set_input_device calls.
class DictationInputDeviceCommand final : public DictationInputDevice {
 public:
  DictationInputDeviceCommand(std::shared_ptr<platform::audio::Host> host,
                              std::shared_ptr<DictationInputStore> store)
      : host_(std::move(host)), store_(std::move(store)) {}
  boost::asio::awaitable<std::expected<void, std::string>> select(
      std::optional<std::string> device_name) override;

 private:
  std::shared_ptr<platform::audio::Host> host_;
  std::shared_ptr<DictationInputStore> store_;
};

}  // namespace tavio::audio_recorder
