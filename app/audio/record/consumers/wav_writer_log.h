#pragma once
// The WAV writer's log records, all under one target: the ten that mark the life of a capture
// file (format received, writing started, stop, integrity termination, the end sequence) and
// the writer's per-batch diagnostics.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "app/audio/record/capture_config.h"
#include "app/audio/record/record_error.h"

namespace tavio::app::audio {

inline constexpr std::string_view kWavWriterTarget = "app::audio::record::consumers::wav_writer";

void log_stop_before_spec();
void log_integrity_stop_before_spec(std::string_view reason);
void log_spec_received(const WavSpec& spec);
void log_writing_started(std::string_view output_path, std::uint64_t capacity);
void log_stop_received();
void log_integrity_stop(std::string_view reason);
void log_buffer_usage(std::uint32_t reallocations);
void log_processing_remaining();
void log_final_flush_failed(const RecordError& error);
void log_finalized();

void log_buffer_reallocated(std::uint32_t count, std::uint64_t capacity);
void log_batch_failed(std::string_view output_path, const RecordError& error);
void log_silence_inserted(std::chrono::nanoseconds silence_timeout, std::uint64_t samples);
void log_late_audio_covered_quiet(std::uint64_t samples);
void log_write_retry(std::uint32_t retry, std::string_view error);
void log_channels_closed();
void log_size_limit_reached(std::string_view output_path);

}  // namespace tavio::app::audio
