/*
 * Gives each step of a device producer's life its log line, all under one target so they can be
 * filtered together. The functions for device setup build their text here and mostly add the tag,
 * while those for the control loop take a finished message and only choose its level. None of them
 * changes the course of the producer; they just report.
 */
#include "app/audio/record/producers/device/producer_log.h"

#include <array>

#include <fmt/format.h>

#include "app/audio/record/producers/device/producer_texts.h"
#include "base/log.h"

namespace tavio::app::audio {

namespace {

constexpr std::string_view kProducerLogTag = "[HOST] ";
// Used only to decide on the note about uncommon rates and to list them in it. A rate missing here
// is still accepted.
constexpr std::array<std::uint32_t, 7> kCommonRates = {8000,  16000, 22050, 44100,
                                                       48000, 96000, 192000};

}  // namespace

void log_resolved_device(std::string_view requested, std::string_view actual) {
  TAVIO_INFO(kDeviceProducerTarget, "{}Resolved device - requested: '{}', actual: '{}'", kProducerLogTag,
             requested, actual);
}

void log_getting_output_config() {
  TAVIO_DEBUG(kDeviceProducerTarget, "{}Getting output config for loopback capture", kProducerLogTag);
}

void log_getting_input_config() {
  TAVIO_DEBUG(kDeviceProducerTarget, "{}Getting input config for microphone capture", kProducerLogTag);
}

// Reports only; acting on a device without channels is up to the caller.
void log_zero_channels(std::string_view device) {
  TAVIO_ERROR(kDeviceProducerTarget, "{}Device '{}' reported 0 channels", kProducerLogTag, device);
}

// Writes one to three lines, as the two rate checks are independent. 44100 gives just the config
// line, 88200 adds the note about non-standard rates, and 4000 gets both the warning and the note.
void log_device_config(std::string_view device, std::uint32_t sample_rate, std::uint16_t channels,
                       platform::audio::SampleFormat format) {
  TAVIO_INFO(kDeviceProducerTarget,
             "{}Device config - device: '{}', sample_rate: {}Hz, channels: {}, sample_format: {}",
             kProducerLogTag, device, sample_rate, channels, platform::audio::sample_format_name(format));
  // Both limits are inclusive: 8000 and 192000 raise no warning, 7999 and 192001 do.
  if (sample_rate < 8000 || sample_rate > 192000) {
    TAVIO_WARN(kDeviceProducerTarget, "{}Unusual sample rate {}Hz for device '{}' - may cause issues",
               kProducerLogTag, sample_rate, device);
  }
  bool common = false;
  for (auto rate : kCommonRates) common = common || rate == sample_rate;
  if (!common) {
    TAVIO_INFO(kDeviceProducerTarget,
               "{}Non-standard sample rate {}Hz for device '{}' (common rates: {})", kProducerLogTag,
               sample_rate, device, list_form(std::span<const std::uint32_t>(kCommonRates)));
  }
}

// Unlike the other texts composed here, this one carries no tag, so a search for the tag will not
// find it.
void log_visualizer_receiver_dropped() {
  TAVIO_WARN(kDeviceProducerTarget,
             "Visualizer WavSpec receiver dropped; continuing without visualizer spec");
}

void log_producer_ready(std::string_view device) {
  TAVIO_INFO(kDeviceProducerTarget, "{}Producer ready for device '{}'", kProducerLogTag, device);
}

void log_producer_setup_failed(std::string_view device, std::string_view failure) {
  TAVIO_ERROR(kDeviceProducerTarget, "{}Producer setup failed for '{}': {}", kProducerLogTag, device, failure);
}

void log_producer_timed_out(std::string_view device) {
  TAVIO_ERROR(kDeviceProducerTarget, "{}Producer initialization timed out for '{}'", kProducerLogTag, device);
}

void log_producer_thread_died(std::string_view device) {
  TAVIO_ERROR(kDeviceProducerTarget, "{}Producer thread died during setup for '{}'", kProducerLogTag, device);
}

// Rate and channels are printed once, since the line contrasts only the sample formats, for
// example "I16 48000Hz 2ch (was F32)".
void log_fallback_config(std::string_view device, platform::audio::SampleFormat fallback,
                         std::uint32_t rate, std::uint16_t channels,
                         platform::audio::SampleFormat default_format) {
  TAVIO_INFO(kDeviceProducerTarget, "{}Fallback config for '{}': {} {}Hz {}ch (was {})", kProducerLogTag,
             device, platform::audio::sample_format_name(fallback), rate, channels,
             platform::audio::sample_format_name(default_format));
}

// The message already names the source, so it is written as it comes. It is passed as an argument
// to "{}", not as the format string, so braces in a device name are printed and not parsed.
void log_producer_stop_received(const std::string& message) {
  TAVIO_INFO(kDeviceProducerTarget, "{}", message);
}
// An error, although shutdown carries on after it.
void log_producer_pause_failed_during_shutdown(const std::string& message) {
  TAVIO_ERROR(kDeviceProducerTarget, "{}", message);
}
void log_producer_stream_paused(const std::string& message) {
  TAVIO_DEBUG(kDeviceProducerTarget, "{}", message);
}
void log_producer_stream_shutdown_initiated(const std::string& message) {
  TAVIO_INFO(kDeviceProducerTarget, "{}", message);
}
// A warning rather than an error: the control side went away without a Stop, and the producer
// still shuts down and ends with success.
void log_producer_control_channel_closed(const std::string& message) {
  TAVIO_WARN(kDeviceProducerTarget, "{}", message);
}
void log_producer_pause_failed_on_close(const std::string& message) {
  TAVIO_ERROR(kDeviceProducerTarget, "{}", message);
}

}  // namespace tavio::app::audio
