/*
 * Turns a microphone or speaker request into a running recording and hands its handle back to the
 * caller. The two public starts choose a capture source and pass it, with a constant table of
 * texts and codes, to one shared coroutine that starts the capture, asks it to play and reports
 * what went wrong. Errors leave in two forms: the UI gets a prefixed and perhaps hinted text with
 * a code, while the log and the caller get the plain text. The speaker start can also turn a
 * device name into a process id, and checks that the process is running before the shared path
 * begins.
 */
#include "app/audio/capture_devices/starts/second_generation_start.h"

#include <charconv>
#include <utility>

#include "app/audio/capture_devices/permission_hints.h"
#include "app/audio/capture_devices/recording_device_list.h"
#include "base/log.h"
#include "base/quoted_text.h"

namespace tavio::app::audio {

namespace {

constexpr std::string_view kMicrophoneTarget = "app::audio::capture_devices::microphone";
constexpr std::string_view kSpeakersTarget = "app::audio::capture_devices::speakers";

// What differs between the two starts once the source is chosen.
struct Side {
  std::string_view target;
  std::string_view tag;           // log lines
  std::string_view event_prefix;  // the UI's message
  std::string_view record_failed_code;
  std::string_view start_failed_code;
  bool hint_build_errors;
  std::string (*hint)(std::string_view);
};

// The one flag that differs is hint_build_errors: a microphone's build failure goes through its
// hint function, a speaker's is passed on as it is.
constexpr Side kMicrophone{kMicrophoneTarget, "[Microphone V2] ", "[MicrophoneV2 Error]: ",
                           "AUDIO_MIC_RECORD_FAILED", "AUDIO_MIC_START_FAILED", true,
                           &humanize_microphone_error};
constexpr Side kSpeakers{kSpeakersTarget, "[Speakers V2] ", "[SpeakersV2 Error]: ",
                         "AUDIO_SPEAKER_RECORD_FAILED", "AUDIO_SPEAKER_START_FAILED", false,
                         &humanize_speaker_error};

// Gives the UI's form of an error. Play and pause failures go through the side's hint function,
// build failures do so if the side asks for it, and other kinds keep their plain message.
std::string hinted_text(const Side& side, const RecordError& error) {
  std::string text = error.message();
  switch (error.kind()) {
    case RecordError::Kind::BuildStreamError:
      return side.hint_build_errors ? side.hint(text) : text;
    case RecordError::Kind::PlayStreamError:
    case RecordError::Kind::PauseStreamError:
      return side.hint(text);
    default:
      return text;
  }
}

void tell_ui(const CaptureApp& app, const Side& side, const std::string& text,
             std::string_view code) {
  // Events are optional: without a sink the failure is still logged and returned, just not shown.
  if (!app.events) return;
  app.events->emit_error(std::string(side.event_prefix) + text, std::string(code));
}

// Takes the message before the error is moved into the result; a moved-from error could no longer
// be relied on for its text.
CaptureStartError failed(RecordError error) {
  std::string message = error.message();
  return CaptureStartError{std::move(message), std::move(error)};
}

void log_start_line(const Side& side, const std::string& output_path,
                    const std::optional<std::string>& device_name) {
  TAVIO_INFO(side.target, "{}Starting recording to: {} with device: {}", side.tag, output_path,
             quoted_optional(device_name));
}

// The owned arguments are taken by value because the coroutine suspends and must keep them in its
// own frame. `side` may stay a reference, since both callers pass a namespace-scope constant that
// outlives the coroutine.
boost::asio::awaitable<CaptureStartResult> start_and_play(const Side& side, CaptureApp app,
                                                          std::string output_path,
                                                          CaptureSource source) {
  const CaptureConfig config = second_generation_capture_config();
  // Starts out as a failure, so a missing backend runs through the same logging, event and return
  // as a capture that could not be started.
  std::expected<RecordingHandle, RecordError> started =
      std::unexpected(RecordError::internal_communication_error("No audio platform is available"));
  if (app.backend) {
    started = start_capture(std::move(output_path), std::move(source), config, app.events,
                            *app.backend, app.files);
  }
  if (!started) {
    TAVIO_ERROR(side.target, "{}Failed to start recording: {}", side.tag,
                started.error().message());
    // The log line and the UI event read the error, so they must come before the next line moves
    // it out.
    tell_ui(app, side, hinted_text(side, started.error()), side.record_failed_code);
    co_return std::unexpected(failed(std::move(started.error())));
  }
  RecordingHandle handle = std::move(*started);
  auto playing = handle.play();
  std::expected<void, RecordError> played = co_await std::move(playing);
  if (!played) {
    TAVIO_ERROR(side.target, "{}Failed to start audio stream: {}", side.tag,
                played.error().message());
    // Worked out before the stop, and the stop's own result is dropped, so the UI and the caller
    // learn why play failed and not how the stop went.
    const std::string text = hinted_text(side, played.error());
    // Awaited into a variable of its own: a named awaitable in this block ended up destroyed
    // with a stale frame pointer (g++ 12).
    const auto stopped = co_await handle.stop();
    (void)stopped;
    tell_ui(app, side, text, side.start_failed_code);
    co_return std::unexpected(failed(std::move(played.error())));
  }
  TAVIO_INFO(side.target, "{}Successfully started recording", side.tag);
  // Moves the handle into the success side of the result, so the caller now holds the running
  // capture and has to stop it.
  co_return std::move(handle);
}

}  // namespace

CaptureConfig second_generation_capture_config() {
  CaptureConfig config;
  config.batch_size = 8192;
  config.channel_capacity = 128;
  // Equal to batch_size times channel_capacity as set above: 8192 * 128 = 1048576.
  config.max_buffer_size = 1048576;
  config.max_write_errors = 10;
  config.integrity.window = std::chrono::seconds(10);
  config.integrity.grace_period = std::chrono::seconds(3);
  config.integrity.max_consecutive_drops = 200;
  config.integrity.max_drop_rate = 0.01;
  config.integrity.auto_terminate = true;
  config.write_timeout = std::chrono::seconds(15);
  config.silence_timeout = std::chrono::milliseconds(200);
  return config;
}

std::optional<std::uint32_t> process_source_id(std::string_view device_name) {
  if (!device_name.starts_with(kProcessSourcePrefix)) return std::nullopt;
  std::string_view rest = device_name.substr(kProcessSourcePrefix.size());
  // Removes a single plus sign. "+42" becomes "42", while "++1" becomes "+1" and then fails the
  // digit check.
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  // With digits alone left, blanks, minus signs and trailing letters are already refused, and
  // overflow is what from_chars can still report: 4294967295 parses, 4294967296 does not.
  for (const char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t id = 0;
  const auto parsed = std::from_chars(rest.data(), rest.data() + rest.size(), id);
  if (parsed.ec != std::errc{} || parsed.ptr != rest.data() + rest.size()) return std::nullopt;
  return id;
}

boost::asio::awaitable<CaptureStartResult> MicrophoneV2::start(
    CaptureApp app, std::string output_path, std::optional<std::string> device_name) {
  log_start_line(kMicrophone, output_path, device_name);
  // The name goes into the source as given. A name with the process prefix is not parsed here and
  // is looked up like another input device name.
  CaptureSource source = device_name ? CaptureSource{CaptureSource::InputDevice{*device_name}}
                                     : CaptureSource{CaptureSource::DefaultInput{}};
  co_return co_await start_and_play(kMicrophone, std::move(app), std::move(output_path),
                                    std::move(source));
}

boost::asio::awaitable<CaptureStartResult> SpeakersV2::start(
    CaptureApp app, std::string output_path, std::optional<std::string> device_name) {
  log_start_line(kSpeakers, output_path, device_name);
  TAVIO_INFO(kSpeakersTarget,
             "[Speakers V2] Using the second-generation recorder with enhanced data integrity");
  // The starting choice is an output device's loopback; an absent name is passed on as absent. It
  // is replaced below if the name parses as a process source.
  CaptureSource source{CaptureSource::OutputLoopback{device_name}};
  if (device_name) {
    if (const auto pid = process_source_id(*device_name)) {
      // Without a process lookup no process counts as running, so the start is refused instead of
      // attempted blindly.
      const bool running = app.processes && app.processes->process_is_running(*pid);
      if (!running) {
        std::string text = "Process " + std::to_string(*pid) +
                           " is not running. It may have exited since the device list was "
                           "refreshed.";
        // Returns before the shared path, so there is no error log line and no UI event. The empty
        // record is how the caller tells this case from a pipeline failure.
        co_return std::unexpected(CaptureStartError{std::move(text), std::nullopt});
      }
      TAVIO_INFO(kSpeakersTarget, "[Speakers V2] Using process loopback for PID {}", *pid);
      source = CaptureSource{CaptureSource::ProcessLoopback{*pid}};
    }
  }
  co_return co_await start_and_play(kSpeakers, std::move(app), std::move(output_path),
                                    std::move(source));
}

}  // namespace tavio::app::audio
