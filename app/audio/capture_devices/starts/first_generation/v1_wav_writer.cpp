/*
 * Gathers samples in memory and hands them to a WavFile in blocks, checking format and size limit
 * on the way. A writer comes from create or append, which refuse a format before an object exists,
 * so the other methods can rely on an open file of at most 32 bits per sample. A sample passes
 * through write_sample and make_room into one of two pending vectors, and flush moves that vector
 * to the file. finalize comes last and also checks for whole frames.
 */
#include "app/audio/capture_devices/starts/first_generation/v1_wav_writer.h"

#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "platform/audio/sample_format.h"

namespace tavio::app::audio {

namespace {

const char* format_name(const WavSpec& spec) {
  return spec.sample_format == WavSampleFormat::Float ? "float" : "integer";
}

}  // namespace

// The width comes from the size in memory: I16 takes 2 bytes and gives 16 bits. A 64-bit format
// gives 64, which create and append then refuse.
WavSpec wav_spec_from_config(const platform::audio::SupportedStreamConfig& config) {
  const auto bits =
      static_cast<std::uint16_t>(platform::audio::sample_size(config.sample_format) * 8);
  return WavSpec{config.channels, config.sample_rate, bits,
                 platform::audio::is_float(config.sample_format) ? WavSampleFormat::Float
                                                                 : WavSampleFormat::Int};
}

std::expected<std::unique_ptr<V1WavWriter>, std::string> V1WavWriter::create(
    const std::string& path, const WavSpec& spec, WavFileSystem& files) {
  if (spec.bits_per_sample > 32) {
    // The file is made (empty) before the format is refused.
    auto emptied = files.create(path);
    // A file that cannot be made is reported ahead of the unsupported format.
    if (!emptied) return std::unexpected(std::move(emptied.error()));
    (void)(*emptied)->close();
    return std::unexpected(std::string(kV1UnsupportedFormatText));
  }
  auto file = WavFile::create(path, spec, files);
  if (!file) return std::unexpected(std::move(file.error()));
  // The header is on disk from the start, as a reader of the growing file expects.
  auto header = spec.sample_format == WavSampleFormat::Float ? (*file)->write_f32({})
                                                             : (*file)->write_int({});
  if (!header) return std::unexpected(std::move(header.error()));
  return std::unique_ptr<V1WavWriter>(new V1WavWriter(std::move(*file)));
}

std::expected<std::unique_ptr<V1WavWriter>, std::optional<std::string>> V1WavWriter::append(
    const std::string& path, const WavSpec& spec, WavFileSystem& files) {
  std::error_code ec;
  // The error_code overload reports a missing file through ec instead of throwing.
  const auto size = std::filesystem::file_size(path, ec);
  // The empty reason lets the caller tell "nothing to continue" from a file that exists but cannot
  // be used.
  if (ec || size == 0) return std::unexpected(std::nullopt);
  auto written = read_written_wav(path);
  if (!written) return std::unexpected(std::move(written.error()));
  // Compared before reopening, so a file of another format is left as it was.
  if (written->spec != spec) {
    return std::unexpected(fmt::format("it holds {} channel(s) at {} Hz in {}-bit {}, not {} at {} Hz in {}-bit {}",
                                       written->spec.channels, written->spec.sample_rate,
                                       written->spec.bits_per_sample, format_name(written->spec),
                                       spec.channels, spec.sample_rate, spec.bits_per_sample,
                                       format_name(spec)));
  }
  if (spec.bits_per_sample > 32) return std::unexpected(std::string(kV1UnsupportedFormatText));
  // The byte count found in the file tells reopen where the samples end, so leftover bytes behind
  // them are not counted.
  auto file = WavFile::reopen(path, spec, written->data_bytes, files);
  if (!file) return std::unexpected(std::move(file.error()));
  return std::unique_ptr<V1WavWriter>(new V1WavWriter(std::move(*file)));
}

// The capacity is in samples: 8192 / (16 / 8) = 4096 at 16 bits and 2048 at 32. file_ is declared
// before capacity_ and so is set first, which matters because the parameter is already moved from
// when the width is read.
V1WavWriter::V1WavWriter(std::unique_ptr<WavFile> file)
    : file_(std::move(file)), capacity_(kV1WriteBufferBytes / (file_->spec().bits_per_sample / 8)) {
  if (file_->spec().sample_format == WavSampleFormat::Float) {
    pending_floats_.reserve(capacity_);
  } else {
    pending_ints_.reserve(capacity_);
  }
}

V1WavWriter::~V1WavWriter() { (void)flush(); }

std::uint64_t V1WavWriter::data_bytes() const {
  // One of the two vectors is always empty, since write_sample refuses the type that does not
  // match the file. The sum is therefore the count of the one in use.
  const std::uint64_t pending = pending_ints_.size() + pending_floats_.size();
  return file_->data_bytes() + pending * (file_->spec().bits_per_sample / 8);
}

std::expected<void, std::string> V1WavWriter::flush() {
  if (!pending_floats_.empty()) {
    auto written = file_->write_f32(pending_floats_);
    if (!written) return written;
    // Cleared only after a successful write, so the samples survive a failure. clear keeps the
    // reserved memory for the next block.
    pending_floats_.clear();
  }
  if (!pending_ints_.empty()) {
    auto written = file_->write_int(pending_ints_);
    if (!written) return written;
    pending_ints_.clear();
  }
  return {};
}

// A failed flush keeps the buffer, so a later sample tries it again.
std::expected<void, std::string> V1WavWriter::make_room() {
  const std::size_t pending = pending_ints_.size() + pending_floats_.size();
  // Buffered samples already have a claim on the file's room, so they count against it. With room
  // for 1000 samples and 1000 pending, the next is refused here, before the buffer could outgrow
  // the file.
  if (pending >= file_->room_samples()) return std::unexpected(std::string(kWavSizeLimitText));
  if (pending < capacity_) return {};
  return flush();
}

std::expected<void, std::string> V1WavWriter::write_sample(std::int32_t sample) {
  const WavSpec& spec = file_->spec();
  if (spec.sample_format != WavSampleFormat::Int) {
    return std::unexpected(std::string("The sample format is not supported by this WAV file"));
  }
  // At 16 bits the range is -32768 to 32767. The 64-bit type is needed at 32 bits, where the
  // shifted one is 2147483648 and no longer fits in 32.
  const std::int64_t high = (std::int64_t{1} << (spec.bits_per_sample - 1)) - 1;
  if (sample > high || sample < -high - 1) {
    return std::unexpected(std::string("Sample does not fit in the file's bits per sample"));
  }
  // Type and range are checked first, so a sample refused for those reasons never sets off a
  // write.
  auto room = make_room();
  if (!room) return room;
  pending_ints_.push_back(sample);
  return {};
}

std::expected<void, std::string> V1WavWriter::write_sample(float sample) {
  if (file_->spec().sample_format != WavSampleFormat::Float) {
    return std::unexpected(std::string("The sample format is not supported by this WAV file"));
  }
  auto room = make_room();
  if (!room) return room;
  pending_floats_.push_back(sample);
  return {};
}

std::expected<void, std::string> V1WavWriter::finalize() {
  auto flushed = flush();
  // Runs even after a failed flush, so that the file is still completed; the flush error is then
  // the one returned.
  auto finalized = file_->finalize();
  if (!flushed) return flushed;
  if (!finalized) return finalized;
  const std::uint64_t samples = file_->data_bytes() / (file_->spec().bits_per_sample / 8);
  // Three samples in two channels leave a remainder of 1 and fail; no samples at all pass.
  if (samples % file_->spec().channels != 0) {
    return std::unexpected(std::string(kV1PartialFrameText));
  }
  return {};
}

}  // namespace tavio::app::audio
