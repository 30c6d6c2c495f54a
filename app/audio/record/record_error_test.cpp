/*
 * Pins down the texts and codes that RecordError gives out. One table-driven test builds an error
 * of each kind through its factory and checks position, display text and code; a second checks the
 * debug form. The table is written in enum order because the row index serves as the expected
 * variant.
 */
#include "app/audio/record/record_error.h"

#include <gtest/gtest.h>

namespace tavio::app::audio {
namespace {

using platform::audio::AudioError;

// A new kind needs a row at its own position; appending it elsewhere shifts the expected variant
// of the rows after it.
TEST(RecordError, EveryKindHasItsDisplayTextAndTheCodeOfItsPosition) {
  // Codes alone cannot identify a row: positions 6 and 7 share AUDIO_CONFIG_ERROR, and 14 and 15
  // share RECORDING_INTERNAL_ERROR.
  struct Case {
    RecordError error;
    std::string message;
    std::string code;
  };
  const std::vector<Case> cases = {
      {RecordError::integrity_failure("gone"), "Data integrity severely compromised: gone",
       "RECORDING_INTEGRITY_FAILED"},
      {RecordError::too_many_write_errors(11, 10), "Write errors exceeded threshold: 11/10",
       "RECORDING_WRITE_ERROR"},
      {RecordError::device_error("x"), "HOST device error: x", "AUDIO_DEVICE_ERROR"},
      {RecordError::no_input_device("x"), "No suitable input device found: x",
       "AUDIO_NO_INPUT_DEVICE"},
      {RecordError::no_output_device("x"), "No suitable output device found: x",
       "AUDIO_NO_OUTPUT_DEVICE"},
      {RecordError::stream_error(AudioError::device_not_available()),
       "Audio stream error: The requested device is no longer available. For example, it has "
       "been unplugged.",
       "AUDIO_STREAM_ERROR"},
      {RecordError::default_stream_config_error(AudioError::backend("d")),
       "Default stream config error: A backend-specific error has occurred: d",
       "AUDIO_CONFIG_ERROR"},
      {RecordError::supported_stream_configs_error(AudioError::backend("s")),
       "Supported stream configs error: A backend-specific error has occurred: s",
       "AUDIO_CONFIG_ERROR"},
      {RecordError::build_stream_error(AudioError::backend("b")),
       "Build stream error: A backend-specific error has occurred: b",
       "AUDIO_STREAM_CREATE_FAILED"},
      {RecordError::wav_file_error("disk full"), "WAV file operation error: disk full",
       "RECORDING_FILE_ERROR"},
      {RecordError::task_panic("p"), "A background task panicked: p", "RECORDING_TASK_PANIC"},
      {RecordError::write_timeout("w"), "A write operation timed out: w",
       "RECORDING_WRITE_TIMEOUT"},
      {RecordError::writer_unavailable(),
       "The WAV writer became unavailable and could not be recovered",
       "RECORDING_WRITER_UNAVAILABLE"},
      {RecordError::task_join_error("j"), "Task join error: j", "RECORDING_TASK_ERROR"},
      {RecordError::ack_receive_error(), "Failed to receive ACK from background task: channel closed",
       "RECORDING_INTERNAL_ERROR"},
      {RecordError::internal_communication_error("i"), "Internal communication error: i",
       "RECORDING_INTERNAL_ERROR"},
      {RecordError::play_stream_error(AudioError::stream_device_gone()),
       "Audio stream play error: the device associated with the stream is no longer available",
       "AUDIO_STREAM_PLAY_FAILED"},
      {RecordError::pause_stream_error(AudioError::stream_device_gone()),
       "Audio stream pause error: the device associated with the stream is no longer available",
       "AUDIO_STREAM_PAUSE_FAILED"},
      {RecordError::sckit_error("k"), "ScreenCaptureKit error: k", "AUDIO_SCK_ERROR"},
  };
  // Comparing with the code table's size makes a missing or extra row fail here, before the loop
  // reports a run of shifted mismatches.
  ASSERT_EQ(cases.size(), kRecorderCodes.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Row 0 must be IntegrityFailure and row 18 SCKitError. The message is streamed so that a
    // failure names the row rather than just an index.
    EXPECT_EQ(c.error.variant(), i) << c.message;
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.code(), c.code) << c.message;
  }
}

// Covers the forms that debug() treats separately: a named reason, two plain numbers, a bare name
// and the quoted detail of the default case.
TEST(RecordError, DebugFormNamesTheVariantAndItsPayload) {
  // The reason holds quotes of its own, which have to come out escaped inside the outer pair.
  EXPECT_EQ(RecordError::integrity_failure("a \"b\"").debug(),
            "IntegrityFailure { reason: \"a \\\"b\\\"\" }");
  // The numbers come from the stored integers; the detail "3/10" does not appear.
  EXPECT_EQ(RecordError::too_many_write_errors(3, 10).debug(),
            "TooManyWriteErrors { count: 3, max: 10 }");
  EXPECT_EQ(RecordError::writer_unavailable().debug(), "WriterUnavailable");
  EXPECT_EQ(RecordError::task_panic("x").debug(), "TaskPanic(\"x\")");
}

}  // namespace
}  // namespace tavio::app::audio
