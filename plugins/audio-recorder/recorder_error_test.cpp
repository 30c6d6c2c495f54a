/*
 * Runs a table of errors, built through the class's factory functions, through message() and
 * debug() and compares both texts exactly. The table covers each kind at least once, but nothing
 * ties it to the enum, so a new kind needs its row added by hand.
 */
#include "plugins/audio-recorder/recorder_error.h"

#include <gtest/gtest.h>

namespace tavio::audio_recorder {
namespace {

TEST(RecorderError, DisplayAndDebugFormsOfEveryVariant) {
  struct Case {
    RecorderError error;
    const char* display;
    const char* debug;
  };
  // The first two rows hold the payload edge cases. Quotes stay bare in the display text but are
  // escaped in the debug form, and an empty payload leaves the display text ending in a space
  // while debug still shows a pair of quotes.
  const Case cases[] = {
      {RecorderError::device_not_found("mic \"1\""), "Audio device not found: mic \"1\"",
       "DeviceNotFound(\"mic \\\"1\\\"\")"},
      {RecorderError::device_not_found(""), "Audio device not found: ", "DeviceNotFound(\"\")"},
      {RecorderError::permission_denied(), "Microphone permission denied", "PermissionDenied"},
      {RecorderError::initialization_failed("x"), "Failed to initialize audio stream: x",
       "InitializationFailed(\"x\")"},
      {RecorderError::already_running(), "Stream is already running", "AlreadyRunning"},
      {RecorderError::not_running(), "Stream is not running", "NotRunning"},
      {RecorderError::invalid_configuration("x"), "Invalid stream configuration: x",
       "InvalidConfiguration(\"x\")"},
      {RecorderError::processing_error("x"), "Audio processing error: x", "ProcessingError(\"x\")"},
      {RecorderError::audio_backend("gone"), "Audio host error: gone",
       "AudioBackendError(\"gone\")"},
      {RecorderError::channel_error("x"), "Channel error: x", "ChannelError(\"x\")"},
      {RecorderError::io_error("x"), "I/O error: x", "IoError(\"x\")"},
      {RecorderError::encoding_failed("x"), "Audio encoding failed: x", "EncodingFailed(\"x\")"},
      {RecorderError::channel_closed(), "Recorder channel closed", "ChannelClosed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

}  // namespace
}  // namespace tavio::audio_recorder
