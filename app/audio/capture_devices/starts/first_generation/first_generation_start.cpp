/*
 * Takes a first-generation capture from a device name to a running thread, with one body for
 * microphone and speakers that differs by the V1Side passed in. On the caller's thread it picks
 * the device, reads its default configuration, opens the WAV file in the format derived from that,
 * and then hands everything to a detached thread. A failing step returns its text at once, so no
 * capture thread runs after an error. Once the thread is launched, the caller's link to it is the
 * command sender, and later trouble is reported through the app's events.
 */
#include "app/audio/capture_devices/starts/first_generation/first_generation_start.h"

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"

namespace tavio::app::audio {

namespace {

using platform::audio::DevicePtr;

constexpr std::string_view kUnknownDevice = "Unknown Device";

// Used both for matching and for reporting, so a device whose name cannot be read can still be
// requested as "Unknown Device".
std::string name_of(const platform::audio::Device& device) {
  auto name = device.name();
  return name ? *name : std::string(kUnknownDevice);
}

std::expected<std::vector<DevicePtr>, std::string> devices_of(const V1Side& side,
                                                              platform::audio::Host& host) {
  auto listed = side.flow == platform::audio::DataFlow::capture ? host.input_devices()
                                                                : host.output_devices();
  if (!listed) return std::unexpected(listed.error().message());
  return std::move(*listed);
}

std::expected<DevicePtr, std::string> choose_device(const V1Side& side,
                                                    platform::audio::Host& host,
                                                    const std::optional<std::string>& name) {
  // No name means the platform's default device; a name that is given has to match and never falls
  // back to the default.
  if (!name) {
    DevicePtr device = side.flow == platform::audio::DataFlow::capture
                           ? host.default_input_device()
                           : host.default_output_device();
    if (!device) return std::unexpected(std::string(side.no_device));
    return device;
  }
  TAVIO_INFO(side.target, "{} Recording request on: {}", side.tag, *name);
  auto devices = devices_of(side, host);
  if (!devices) return std::unexpected(std::move(devices.error()));
  for (auto& device : *devices) {
    // The comparison is exact, including case and blanks, and among devices of one name the first
    // listed wins.
    if (name_of(*device) == *name) return device;
  }
  TAVIO_ERROR(side.target, "{} Device \"{}\" not found on client device", side.tag, *name);
  // The second listing serves the warning alone, so it is skipped when warnings are off. If it
  // fails, its error is returned in place of "not found".
  if (log::enabled(log::Level::warn, side.target)) {
    auto again = devices_of(side, host);
    if (!again) return std::unexpected(std::move(again.error()));
    std::vector<std::string> names;
    for (auto& device : *again) names.push_back(name_of(*device));
    TAVIO_WARN(side.target, "{} Current avalaible devices: {}", side.tag,
               fmt::join(names, ", "));
  }
  return std::unexpected(fmt::format("{} Device \"{}\" not found", side.tag, *name));
}

void capture_thread_main(const V1Side* side, V1StreamTaskInputs inputs) {
  // The side is recognised by address, not by content: a copy of kMicrophoneV1 would run the
  // speakers' task. The pointer also outlives the start, which suits the two constants because
  // they have static storage.
  if (side == &kMicrophoneV1) {
    microphone_v1_stream_task(std::move(inputs));
  } else {
    speakers_v1_stream_task(std::move(inputs));
  }
}

// A resumed recording continues its working file, so what was recorded before the
// interruption stays; a file that cannot be continued is started afresh, saying why.
std::expected<std::unique_ptr<V1WavWriter>, std::string> open_working_file(
    const V1Side& side, const std::string& wav_path, const WavSpec& spec, WavFileSystem& files) {
  auto appended = V1WavWriter::append(wav_path, spec, files);
  if (appended) {
    TAVIO_INFO(side.target, "{} Continuing the working file after {} bytes of audio", side.tag,
               (*appended)->data_bytes());
    return std::move(*appended);
  }
  // The error is itself optional. With a reason inside, the fresh start is logged as a warning;
  // without one, the code goes on to create the file silently.
  if (appended.error()) {
    TAVIO_WARN(side.target, "{} Starting the working file afresh: {}", side.tag,
               *appended.error());
  }
  return V1WavWriter::create(wav_path, spec, files);
}

}  // namespace

V1StartResult start_first_generation(const V1Side& side, const CaptureApp& app,
                                     const std::optional<std::string>& device_name,
                                     const std::string& wav_path) {
  TAVIO_INFO(side.target, "{} Starting recording to: {}", side.tag, wav_path);
  if (!app.backend) return std::unexpected(std::string(side.no_device));
  auto [commands_tx, commands_rx] = runtime::mpsc::unbounded_channel<V1CaptureCommand>();

  auto device = choose_device(side, app.backend->host(), device_name);
  if (!device) return std::unexpected(std::move(device.error()));
  // Read now because the device is moved into the thread's inputs below, while the name is still
  // needed for the result.
  std::string opened = name_of(**device);
  TAVIO_INFO(side.target, "{} Recording from {}: {}", side.tag, side.device_kind, opened);

  auto config = side.flow == platform::audio::DataFlow::capture
                    ? (*device)->default_input_config()
                    : (*device)->default_output_config();
  if (!config) {
    return std::unexpected(
        fmt::format("{} Failed to get default config: {}", side.tag, config.error().message()));
  }
  TAVIO_INFO(side.target, "{} Default config: {}", side.tag, platform::audio::describe(*config));

  // Opened only after the device and its configuration are known: the header needs the format, and
  // a start that fails earlier leaves the disk untouched.
  auto writer = open_working_file(side, wav_path, wav_spec_from_config(*config), *app.files);
  if (!writer) return std::unexpected(std::move(writer.error()));
  auto shared = std::make_shared<runtime::AsyncMutex<std::unique_ptr<V1WavWriter>>>(
      std::move(*writer));

  TAVIO_INFO(side.target, "{} Recording with the first-generation recorder", side.tag);
  V1StreamTaskInputs inputs{app.events, std::move(commands_rx), std::move(*device),
                            std::move(shared), *config};
  // std::thread throws std::system_error when no thread can be launched; here that becomes an
  // ordinary error result. The working file has already been opened by then.
  try {
    // Never joined: the thread ends with its capture, and the sender is the only link to it.
    std::thread(capture_thread_main, &side, std::move(inputs)).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(
        fmt::format("{} Could not start the capture thread: {}", side.tag, error.what()));
  }
  // Success means that the thread was launched, not that audio flows: an unsupported sample
  // format, for example, is reported later as an event.
  return V1CaptureStarted{std::move(commands_tx), std::move(opened)};
}

// The parameters are taken by value because the awaitable starts lazily: the coroutine frame then
// owns them, even if the caller's arguments are gone by the time it is awaited.
boost::asio::awaitable<V1StartResult> MicrophoneV1::start(CaptureApp app,
                                                          std::optional<std::string> device_name,
                                                          std::string wav_path) {
  co_return start_first_generation(kMicrophoneV1, app, device_name, wav_path);
}

boost::asio::awaitable<V1StartResult> SpeakersV1::start(CaptureApp app,
                                                        std::optional<std::string> device_name,
                                                        std::string wav_path) {
  co_return start_first_generation(kSpeakersV1, app, device_name, wav_path);
}

}  // namespace tavio::app::audio
