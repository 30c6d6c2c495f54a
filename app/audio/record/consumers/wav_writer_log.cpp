/*
 * Gives each event of the WAV writer one fixed record text and one severity, and keeps no state:
 * whatever a record tells comes in as an argument. Steps in a capture's normal life are info,
 * growth of the buffer and retried writes are warnings, failures are errors, and the handling of
 * quiets is debug. The writer's tests compare several of these texts word for word, so a change of
 * wording here has to be made there too.
 */
#include "app/audio/record/consumers/wav_writer_log.h"

#include "app/audio/record/consumers/wav_file.h"

#include "base/duration_text.h"
#include "base/log.h"

namespace tavio::app::audio {

// Info, not error: a Stop before the format is a normal end, and the writer then returns a success
// with no samples and no file.
void log_stop_before_spec() {
  TAVIO_INFO(kWavWriterTarget, "WAV writer received stop signal before WavSpec. Exiting early.");
}

void log_integrity_stop_before_spec(std::string_view reason) {
  TAVIO_ERROR(kWavWriterTarget,
              "Auto-terminating writer before WavSpec due to integrity failure: {}", reason);
}

void log_spec_received(const WavSpec& spec) {
  TAVIO_INFO(kWavWriterTarget, "Consumer received WavSpec: {}", wav_spec_debug(spec));
}

void log_writing_started(std::string_view output_path, std::uint64_t capacity) {
  TAVIO_INFO(kWavWriterTarget, "Wav file writing task started. Output: {}, Buffer capacity: {} samples",
             output_path, capacity);
}

void log_stop_received() {
  TAVIO_INFO(kWavWriterTarget, "WAV writer received stop signal. Flushing and finalizing.");
}

void log_integrity_stop(std::string_view reason) {
  TAVIO_ERROR(kWavWriterTarget, "Auto-terminating writer task due to integrity failure: {}",
              reason);
}

void log_buffer_usage(std::uint32_t reallocations) {
  TAVIO_INFO(kWavWriterTarget, "Buffer usage stats - Reallocations: {}", reallocations);
}

void log_processing_remaining() {
  TAVIO_INFO(kWavWriterTarget, "Processing remaining audio data...");
}

void log_final_flush_failed(const RecordError& error) {
  TAVIO_ERROR(kWavWriterTarget, "Final flush failed: {}", error.message());
}

void log_finalized() { TAVIO_INFO(kWavWriterTarget, "WAV file finalized successfully."); }

// `count` is the running total for the capture, so a second growth reads "(2 time(s))".
void log_buffer_reallocated(std::uint32_t count, std::uint64_t capacity) {
  TAVIO_WARN(kWavWriterTarget, "Write buffer reallocated ({} time(s)), current capacity: {} samples",
             count, capacity);
}

void log_batch_failed(std::string_view output_path, const RecordError& error) {
  TAVIO_ERROR(kWavWriterTarget, "Write to wav file {} failed: {}", output_path, error.message());
}

void log_silence_inserted(std::chrono::nanoseconds silence_timeout, std::uint64_t samples) {
  TAVIO_DEBUG(kWavWriterTarget,
              "No audio data received for {}, inserting {} silent samples to maintain timeline.",
              format_duration(silence_timeout), samples);
}

void log_late_audio_covered_quiet(std::uint64_t samples) {
  TAVIO_DEBUG(kWavWriterTarget, "Late audio ({} samples) covered the quiet; no silence inserted.",
              samples);
}

// The 3 is the number of retries, one less than the 4 attempts of write_wav_batch. It is written
// out here, so a change to the attempts must be repeated in this text.
void log_write_retry(std::uint32_t retry, std::string_view error) {
  TAVIO_WARN(kWavWriterTarget, "WAV write error, retrying ({}/{}): {}", retry, 3, error);
}

void log_channels_closed() {
  TAVIO_INFO(kWavWriterTarget,
             "Control and sample channels closed without a stop signal. Finalizing.");
}

void log_size_limit_reached(std::string_view output_path) {
  TAVIO_ERROR(kWavWriterTarget, "{}: {}. Finalizing and ending the capture.", output_path,
              kWavSizeLimitText);
}

}  // namespace tavio::app::audio
