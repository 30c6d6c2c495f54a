#pragma once
// The four capture starts the recorder drives: the first generation (captures that write their
// WAV file themselves and take Pause/Resume/Stop on a control channel) and the second (the
// capture pipeline, driven through a RecordingHandle). The real ones live with the audio device
// layer; tests script them.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/audio/record/capture_events.h"
#include "app/audio/record/recording_handle.h"
#include "app/audio/recorder/capture_finished.h"
#include "app/audio/recorder/recorder_error.h"

namespace tavio::app::audio {

enum class FirstGenerationControl { pause, resume, stop };

// The sending end of a first-generation capture's control channel. Sending never waits; it
// fails only when no capture takes the message (none was started, or it has ended). A default
// one has no capture behind it.
class FirstGenerationSender {
 public:
  using Send = std::function<bool(FirstGenerationControl)>;
  FirstGenerationSender() = default;
  // `finished`: marked by the capture once its file is finalised after a Stop.
  explicit FirstGenerationSender(Send send, std::shared_ptr<CaptureFinished> finished = nullptr)
      : send_(std::move(send)), finished_(std::move(finished)) {}

  bool send(FirstGenerationControl message) const { return send_ && send_(message); }
  const std::shared_ptr<CaptureFinished>& finished() const { return finished_; }

 private:
  Send send_;
  std::shared_ptr<CaptureFinished> finished_;
};

// A running first-generation capture: its control sender and the device it records from.
struct FirstGenerationStarted {
  FirstGenerationSender sender;
  std::string device_name;
};

class RecorderCaptures {
 public:
  template <typename T>
  using Started = boost::asio::awaitable<std::expected<T, RecorderError>>;

  virtual ~RecorderCaptures() = default;

  // Absent device names mean the system's default device. The first generation creates the
  // file at `path` anew; its errors are plain texts.
  virtual Started<FirstGenerationStarted> start_microphone_v1(CaptureEventsPtr events,
                                                              std::optional<std::string> device,
                                                              std::string path) = 0;
  virtual Started<FirstGenerationStarted> start_speakers_v1(CaptureEventsPtr events,
                                                            std::optional<std::string> device,
                                                            std::string path) = 0;
  // A capture that is already playing. A failure has been told to the UI ("ERROR") and a capture
  // that would not play has been stopped; the speakers' "__PROCESS__:<pid>" source whose process
  // has gone fails with a plain text and no event.
  virtual Started<RecordingHandle> start_microphone_v2(CaptureEventsPtr events, std::string path,
                                                       std::optional<std::string> device) = 0;
  virtual Started<RecordingHandle> start_speakers_v2(CaptureEventsPtr events, std::string path,
                                                     std::optional<std::string> device) = 0;
};

}  // namespace tavio::app::audio
