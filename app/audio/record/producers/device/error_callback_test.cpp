/*
 * Checks the classification of error texts on its own, then the whole callback as made by
 * make_device_error_callback, with and without an event sink. The callback tests compare the log
 * with the emitted events, because the two carry different texts for the same error.
 */
#include "app/audio/record/producers/device/error_callback.h"

#include <gtest/gtest.h>

#include "app/audio/record/producers/device/capture_callbacks.h"
#include "app/audio/record/recorded_capture_events_for_test.h"
#include "testing/log_capture.h"

namespace tavio::app::audio {
namespace {

using platform::audio::AudioError;

TEST(StreamErrorCallback, ClassifiesByPhraseInAnyCapitalisation) {
  struct Case {
    std::string text;
    std::string label;
    std::string device;
    std::string message;
    std::string code;
  };
  const std::string unplugged =
      "The requested device is no longer available. For example, it has been unplugged.";
  // The rows cover precedence and near misses. A text with both a permission and a lost-device
  // phrase is a permission error, and its own full stop plus the one from the hint gives "..".
  // "access was denied" contains no known phrase as a whole, so it falls through to the general
  // code with its text unchanged.
  const std::vector<Case> cases = {
      {unplugged, "microphone", "Mic", unplugged, "AUDIO_DEVICE_LOST"},
      {"A backend-specific error has occurred: Access Denied", "microphone", "USB Mic",
       "A backend-specific error has occurred: Access Denied. Enable microphone access for 'USB "
       "Mic' in settings or run as administrator.",
       "AUDIO_PERMISSION_DENIED"},
      {"permission denied, no longer available.", "system audio", "default device",
       "permission denied, no longer available.. Enable system audio access for 'default "
       "device' in settings or run as administrator.",
       "AUDIO_PERMISSION_DENIED"},
      {"cable UNPLUGGED", "microphone", "Mic", "cable UNPLUGGED", "AUDIO_DEVICE_LOST"},
      {"access was denied", "microphone", "Mic", "access was denied", "AUDIO_DEVICE_ERROR"},
      {"A backend-specific error has occurred: ", "microphone", "Mic",
       "A backend-specific error has occurred: ", "AUDIO_DEVICE_ERROR"},
  };
  for (const auto& c : cases) {
    auto report = classify_stream_error(c.text, c.label, c.device);
    // Streaming the input text names the failing row, since all rows share these two checks.
    EXPECT_EQ(report.message, c.message) << c.text;
    EXPECT_EQ(report.error_code, c.code) << c.text;
  }
}

TEST(StreamErrorCallback, EveryErrorLogsOneLineWithoutTheHintAndEmitsOneEvent) {
  testing::LogCapture logs;
  auto events = std::make_shared<RecordedCaptureEvents>();
  auto callback = make_device_error_callback(
      events, CaptureSource{CaptureSource::InputDevice{"USB Mic"}});
  // The same error is repeated to show that nothing is merged or suppressed: three calls plus the
  // lost device give four events and four lines.
  for (int i = 0; i < 3; ++i) callback(AudioError::backend("Access denied"));
  callback(AudioError::device_not_available());

  auto emitted = events->emitted();
  ASSERT_EQ(emitted.size(), 4u);
  EXPECT_EQ(emitted[0].message,
            "[HOST audio stream error]: A backend-specific error has occurred: Access denied. "
            "Enable microphone access for 'USB Mic' in settings or run as administrator.");
  // Equal first and third events show that the callback keeps no state that alters later reports.
  EXPECT_EQ(emitted[0], emitted[2]);
  EXPECT_EQ(emitted[3].error_code, "AUDIO_DEVICE_LOST");
  auto lines = logs.messages_for("app::audio::record::producers::device");
  ASSERT_EQ(lines.size(), 4u);
  // The hint about settings belongs to the event only; the log line ends with the error text.
  EXPECT_EQ(lines[0],
            "[HOST audio stream error] for microphone 'USB Mic': A backend-specific error has "
            "occurred: Access denied");
}

TEST(StreamErrorCallback, WithoutEventsOnlyTheLogLine) {
  testing::LogCapture logs;
  auto callback = make_device_error_callback(
      nullptr, CaptureSource{CaptureSource::OutputLoopback{std::nullopt}});
  callback(AudioError::backend("boom"));
  auto lines = logs.messages_for("app::audio::record::producers::device");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "[HOST audio stream error] for system audio 'default device': A backend-specific "
            "error has occurred: boom");
}

}  // namespace
}  // namespace tavio::app::audio
