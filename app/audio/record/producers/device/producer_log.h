#pragma once
// The device producer module's log target and the log statements of its set-up and control
// loop. Every line opens with the back end's tag, "[HOST] "; a capture is named by its kind
// label and its device name in single quotes.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/audio/sample_format.h"

namespace tavio::app::audio {

inline constexpr std::string_view kDeviceProducerTarget = "app::audio::record::producers::device";

// Statements of the producer set-up, in the order a start writes them.
void log_resolved_device(std::string_view requested, std::string_view actual);
void log_getting_output_config();
void log_getting_input_config();
void log_zero_channels(std::string_view device);
// The chosen configuration; then the unusual-rate (outside 8000 to 192000) and non-standard-rate
// lines where the rate calls for them.
void log_device_config(std::string_view device, std::uint32_t sample_rate, std::uint16_t channels,
                       platform::audio::SampleFormat format);
void log_visualizer_receiver_dropped();
void log_producer_ready(std::string_view device);
void log_producer_setup_failed(std::string_view device, std::string_view failure);
void log_producer_timed_out(std::string_view device);
void log_producer_thread_died(std::string_view device);
void log_fallback_config(std::string_view device, platform::audio::SampleFormat fallback,
                         std::uint32_t rate, std::uint16_t channels,
                         platform::audio::SampleFormat default_format);

// The control loop's shutdown lines, each with the message the loop formatted.
void log_producer_stop_received(const std::string& message);
void log_producer_pause_failed_during_shutdown(const std::string& message);
void log_producer_stream_paused(const std::string& message);
void log_producer_stream_shutdown_initiated(const std::string& message);
void log_producer_control_channel_closed(const std::string& message);
void log_producer_pause_failed_on_close(const std::string& message);

}  // namespace tavio::app::audio
