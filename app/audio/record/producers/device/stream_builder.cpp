/*
 * Writes the log lines around the building of a capture stream: one call before the device is
 * asked, then either the success or the failure line. Each function derives the kind label and
 * device name from the capture source, so the lines of one build can be matched by those two.
 */
#include "app/audio/record/producers/device/stream_builder.h"

#include <variant>

#include "app/audio/record/producers/device/producer_log.h"
#include "base/log.h"

namespace tavio::app::audio::detail {

namespace {
constexpr std::string_view kStreamBuilderTag = "[HOST] ";
}  // namespace

void log_building_stream(const CaptureSource& source, platform::audio::SampleFormat format,
                         std::uint32_t sample_rate, std::uint16_t channels) {
  const SourceLabels labels = source_labels(source);
  // Only loopback of an output device adds these two lines, the sole place where rate and channels
  // are written; the general line below follows for every kind of source.
  if (std::holds_alternative<CaptureSource::OutputLoopback>(source.kind)) {
    TAVIO_INFO(kDeviceProducerTarget,
               "{}Windows system audio (loopback) recording - device: '{}', sample_rate: {}Hz, "
               "channels: {}",
               kStreamBuilderTag, labels.name, sample_rate, channels);
    TAVIO_WARN(kDeviceProducerTarget,
               "{}Windows loopback capture may not be supported on all devices (especially USB "
               "wireless headsets)",
               kStreamBuilderTag);
  }
  TAVIO_INFO(kDeviceProducerTarget, "{}Building input stream for {} '{}' - sample_format: {}", kStreamBuilderTag,
             labels.kind, labels.name, platform::audio::sample_format_name(format));
}

void log_stream_built(const CaptureSource& source) {
  const SourceLabels labels = source_labels(source);
  TAVIO_INFO(kDeviceProducerTarget, "{}Successfully created audio stream for {} '{}'", kStreamBuilderTag,
             labels.kind, labels.name);
}

// Reads the error by reference, so the builder has to call this before it moves the error into its
// RecordError.
void log_stream_build_failed(const CaptureSource& source,
                             const platform::audio::AudioError& error) {
  const SourceLabels labels = source_labels(source);
  TAVIO_ERROR(kDeviceProducerTarget, "{}Failed to create audio stream for {} '{}': {}", kStreamBuilderTag,
              labels.kind, labels.name, error.message());
}

}  // namespace tavio::app::audio::detail
