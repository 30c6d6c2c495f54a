/*
 * Builds and checks WAV headers, and appends sample batches to a file whose header is rewritten
 * after each batch. create and reopen refuse a bad spec before touching the file system; write_f32
 * and write_int then turn samples into little-endian bytes and pass them to append, which writes
 * the data first and the header second. data_bytes_ ties the steps together: it gives the next
 * write offset, the sizes in the header and the room that is left, so it may only keep a new value
 * once data and header are both written. read_written_wav goes the other way and recovers the spec
 * and length that reopen needs.
 */
#include "app/audio/record/consumers/wav_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include <fmt/format.h>

namespace tavio::app::audio {

namespace {

constexpr std::size_t kWriteBufferBytes = 8192;
constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// The GUID tail shared by the PCM (1) and IEEE-float (3) subtypes.
constexpr std::array<std::uint8_t, 12> kSubformatTail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                         0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Low byte first whatever the host order, so 0xFFFE is stored as FE FF.
void put_u16(std::vector<std::byte>& out, std::uint16_t v) {
  out.push_back(std::byte(v & 0xFF));
  out.push_back(std::byte(v >> 8));
}
void put_u32(std::vector<std::byte>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::byte((v >> (8 * i)) & 0xFF));
}
// Takes a four-character literal; the fifth array element is its terminating zero, which is not
// written. A tag of another length does not compile.
void put_tag(std::vector<std::byte>& out, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) out.push_back(std::byte(tag[i]));
}

// Both wav_header() and the WavFile constructor ask this, which keeps header_bytes_ equal to the
// length of the header really written. 16-bit stereo is plain; 16-bit with three channels or
// 24-bit mono is not.
bool plain_header(const WavSpec& spec) {
  return spec.sample_format == WavSampleFormat::Int && spec.bits_per_sample <= 16 &&
         spec.channels <= 2;
}

// Clamps instead of wrapping: 0x100000000 becomes 0xFFFFFFFF, where a bare cast would give 0.
std::uint32_t size_field(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFFu));
}

}  // namespace

// Later code divides by the frame size, channels * (bits / 8), and relies on this check having
// ruled out a zero there.
std::optional<std::string> unsupported_wav_spec(const WavSpec& spec) {
  if (spec.channels == 0) return "Invalid number of channels: 0";
  const auto bits = spec.bits_per_sample;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return fmt::format("Unsupported bits per sample: {}", bits);
  }
  // Comes after the width check, so a 16-bit float gets this message while a 64-bit float is
  // already refused above.
  if (spec.sample_format == WavSampleFormat::Float && bits != 32) {
    return fmt::format("Unsupported float format: {} bits per sample", bits);
  }
  return std::nullopt;
}

std::vector<std::byte> wav_header(const WavSpec& spec, std::uint64_t data_bytes) {
  if (unsupported_wav_spec(spec)) return {};
  const bool plain = plain_header(spec);
  // The extensible fmt chunk is the basic 16 bytes, a 2-byte length and 22 more bytes: 40. The
  // whole header adds 12 bytes of RIFF/WAVE, 8 of fmt tag and size, and 8 of data tag and size,
  // giving 44 or 68.
  const std::uint32_t fmt_size = plain ? 16 : 40;
  const std::uint32_t header = plain ? 44 : 68;
  const std::uint16_t bytes_per_sample = spec.bits_per_sample / 8;
  std::vector<std::byte> out;
  out.reserve(header);
  put_tag(out, "RIFF");
  // The RIFF size leaves out its own tag and field, hence the 8: an extensible file without
  // samples stores 68 - 8 = 60.
  put_u32(out, size_field(data_bytes + header - 8));
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, fmt_size);
  put_u16(out, plain ? kFormatPcm : kFormatExtensible);
  put_u16(out, spec.channels);
  put_u32(out, spec.sample_rate);
  // Bytes per second, then bytes per frame: 48000 Hz stereo float gives 48000 * 2 * 4 = 384000 and
  // 2 * 4 = 8.
  put_u32(out, spec.sample_rate * spec.channels * bytes_per_sample);
  put_u16(out, static_cast<std::uint16_t>(spec.channels * bytes_per_sample));
  put_u16(out, spec.bits_per_sample);
  if (!plain) {
    // The 22 bytes that follow are 2 for the valid bits, 4 for the channel mask and 16 for the
    // subtype GUID.
    put_u16(out, 22);
    put_u16(out, spec.bits_per_sample);
    // Sets one low bit per channel, so 6 channels give 0x3F. The cap also keeps the shift below
    // the width of the integer.
    const unsigned mask_bits = std::min<unsigned>(spec.channels, 18);
    put_u32(out, (1u << mask_bits) - 1u);
    // The subtype code fills the first four GUID bytes and the tail the other twelve.
    // read_written_wav finds the code again at offset 44.
    put_u32(out, spec.sample_format == WavSampleFormat::Float ? 3 : 1);
    for (auto b : kSubformatTail) out.push_back(std::byte(b));
  }
  put_tag(out, "data");
  put_u32(out, size_field(data_bytes));
  return out;
}

// Decodes just enough fields to form a spec, rebuilds the header from it and compares the two. The
// sample length comes from the file's size, not from the header's size fields.
std::expected<WrittenWav, std::string> read_written_wav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot open it: {}", std::strerror(errno)));
  std::array<unsigned char, 68> head{};
  // A short file sets the stream's fail state here although its bytes are usable, so the byte
  // count is what decides.
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  const auto got = static_cast<std::size_t>(in.gcount());
  auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(head[at] | head[at + 1] << 8); };
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(u16(at)) | static_cast<std::uint32_t>(u16(at + 2)) << 16;
  };
  // 44 bytes cover the fields read up to offset 35; the subtype at 44 has its own length test
  // below.
  if (got < 44 || std::memcmp(head.data(), "RIFF", 4) != 0 ||
      std::memcmp(head.data() + 8, "WAVEfmt ", 8) != 0) {
    return std::unexpected(std::string("it is not a WAV file"));
  }
  const std::uint16_t tag = u16(20);
  // A bare tag of 3 counts as float here, but wav_header() writes floats as extensible, so such a
  // file is then refused by the comparison.
  const bool is_float = tag == 3 || (tag == kFormatExtensible && got >= 46 && u16(44) == 3);
  WrittenWav wav;
  wav.spec = WavSpec{u16(22), u32(24), u16(34),
                     is_float ? WavSampleFormat::Float : WavSampleFormat::Int};
  if (auto refused = unsupported_wav_spec(wav.spec)) return std::unexpected(std::move(*refused));
  // Byte for byte the header this writer would write, apart from the two size fields.
  const auto expected = wav_header(wav.spec, 0);
  const std::size_t header = expected.size();
  // Starts after the RIFF size at offset 4 and stops before the data size in the last four bytes:
  // for a 44-byte header it covers offsets 8 to 39.
  if (got < header ||
      std::memcmp(head.data() + 8, expected.data() + 8, header - 12) != 0) {
    return std::unexpected(std::string("its header is laid out differently"));
  }
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(ec.message());
  const std::uint64_t frame = std::uint64_t{wav.spec.channels} * (wav.spec.bits_per_sample / 8);
  const std::uint64_t on_disk = size - header;
  // Drops a frame cut short at the end: with 8-byte frames, 20 bytes on disk count as 16.
  wav.data_bytes = on_disk - on_disk % frame;
  return wav;
}

// Expects data_bytes in whole frames, as read_written_wav reports it.
std::expected<std::unique_ptr<WavFile>, std::string> WavFile::reopen(const std::string& path,
                                                                     const WavSpec& spec,
                                                                     std::uint64_t data_bytes,
                                                                     WavFileSystem& files) {
  if (auto refused = unsupported_wav_spec(spec)) return std::unexpected(std::move(*refused));
  auto output = files.open_existing(path);
  if (!output) return std::unexpected(std::move(output.error()));
  std::unique_ptr<WavFile> file(
      new WavFile(spec, std::move(*output), std::min(files.max_file_bytes(), kWavMaxFileBytes)));
  if (data_bytes > file->max_data_bytes_) {
    return std::unexpected(std::string(kWavSizeLimitText));
  }
  file->data_bytes_ = data_bytes;
  // The cut comes before the header, so the new sizes are written over a file that already has the
  // matching length.
  auto cut = file->output_->truncate(file->header_bytes_ + data_bytes);
  if (!cut) return std::unexpected(std::move(cut.error()));
  auto header = file->write_header();
  if (!header) return std::unexpected(std::move(header.error()));
  return file;
}

// Writes no header itself; the first append, finalize or the destructor does.
std::expected<std::unique_ptr<WavFile>, std::string> WavFile::create(const std::string& path,
                                                                     const WavSpec& spec,
                                                                     WavFileSystem& files) {
  if (auto refused = unsupported_wav_spec(spec)) return std::unexpected(std::move(*refused));
  auto output = files.create(path);
  if (!output) return std::unexpected(std::move(output.error()));
  return std::unique_ptr<WavFile>(
      new WavFile(spec, std::move(*output), std::min(files.max_file_bytes(), kWavMaxFileBytes)));
}

// The spec must have passed unsupported_wav_spec, otherwise frame_bytes could be zero in the
// remainder below.
WavFile::WavFile(WavSpec spec, std::unique_ptr<WavOutput> output, std::uint64_t max_file_bytes)
    : spec_(spec), output_(std::move(output)), header_bytes_(plain_header(spec) ? 44 : 68) {
  const std::uint64_t frame_bytes =
      std::uint64_t{spec.channels} * (spec.bits_per_sample / 8);
  // A limit smaller than the header gives no room instead of an unsigned wrap. With a limit of
  // 112, a 68-byte header and 8-byte frames, 44 bytes remain and 40 are usable.
  const std::uint64_t room = max_file_bytes > header_bytes_ ? max_file_bytes - header_bytes_ : 0;
  max_data_bytes_ = room - room % frame_bytes;
}

// Counts single samples over all channels, not frames: 16 free bytes of stereo float are 4
// samples, or 2 frames.
std::uint64_t WavFile::room_samples() const {
  const std::uint64_t sample_bytes = spec_.bits_per_sample / 8;
  if (data_bytes_ >= max_data_bytes_) return 0;
  const std::uint64_t samples = (max_data_bytes_ - data_bytes_) / sample_bytes;
  return samples - samples % spec_.channels;
}

// Also gives a header to a file that never received a sample. After finalize there is nothing left
// to do.
WavFile::~WavFile() {
  if (closed_) return;
  (void)write_header();
  (void)output_->close();
}

// Writes the whole header, not just its sizes, so the first call fills the space that append left
// in front of the samples.
std::expected<void, std::string> WavFile::write_header() {
  const auto header = wav_header(spec_, data_bytes_);
  return output_->write_at(0, header);
}

// Samples are written before the sizes that cover them, so an interruption between the two leaves
// an existing header describing the earlier, complete samples.
std::expected<void, std::string> WavFile::append(std::span<const std::byte> samples) {
  if (closed_) return std::unexpected(std::string("The WAV file is already finalized"));
  // Compares with the remaining room instead of adding to data_bytes_; the inner min keeps the
  // subtraction from going below zero.
  if (samples.size() > max_data_bytes_ - std::min(data_bytes_, max_data_bytes_)) {
    return std::unexpected(std::string(kWavSizeLimitText));
  }
  const std::uint64_t start = header_bytes_ + data_bytes_;
  // Written in write-buffer sized pieces so a long batch never needs one huge syscall buffer.
  for (std::size_t done = 0; done < samples.size(); done += kWriteBufferBytes) {
    // The last piece may be shorter: 20000 bytes go out as 8192, 8192 and 3616.
    const auto piece = samples.subspan(done, std::min(kWriteBufferBytes, samples.size() - done));
    auto written = output_->write_at(start + done, piece);
    // data_bytes_ has not moved yet, so cutting back to start is all it takes for a retry to begin
    // at the same offset.
    if (!written) {
      (void)output_->truncate(start);
      return written;
    }
  }
  const std::uint64_t previous = data_bytes_;
  // write_header reads data_bytes_, so it has to grow first and be set back if the header fails.
  data_bytes_ += samples.size();
  auto header = write_header();
  if (!header) {
    data_bytes_ = previous;
    (void)output_->truncate(start);
    // The old sizes may be half overwritten: put them back.
    (void)write_header();
  }
  return header;
}

std::expected<void, std::string> WavFile::write_f32(std::span<const float> samples) {
  if (spec_.sample_format != WavSampleFormat::Float || spec_.bits_per_sample != 32) {
    return std::unexpected(std::string("The sample format is not supported by this WAV file"));
  }
  // The floats are written as they lie in memory, which is the file's byte order on a
  // little-endian host only.
  static_assert(std::endian::native == std::endian::little);
  return append(std::as_bytes(samples));
}

// Encodes the whole batch before writing, so one value out of range refuses the batch and leaves
// the file untouched.
std::expected<void, std::string> WavFile::write_int(std::span<const std::int32_t> samples) {
  if (spec_.sample_format != WavSampleFormat::Int) {
    return std::unexpected(std::string("The sample format is not supported by this WAV file"));
  }
  const unsigned bytes = spec_.bits_per_sample / 8;
  // 64-bit arithmetic keeps the bounds for 32-bit samples from overflowing. For 16 bits they are
  // 32767 and -32768.
  const std::int64_t high = (std::int64_t{1} << (spec_.bits_per_sample - 1)) - 1;
  const std::int64_t low = -high - 1;
  std::vector<std::byte> encoded;
  encoded.reserve(samples.size() * bytes);
  for (const std::int32_t sample : samples) {
    if (sample < low || sample > high) {
      return std::unexpected(fmt::format("Sample {} does not fit in {} bits", sample,
                                         spec_.bits_per_sample));
    }
    auto value = static_cast<std::uint32_t>(sample);
    // 8-bit WAV samples are unsigned: -128 becomes 0, 0 becomes 128 and 127 becomes 255.
    if (bytes == 1) value = static_cast<std::uint32_t>(sample + 128);
    for (unsigned i = 0; i < bytes; ++i) encoded.push_back(std::byte((value >> (8 * i)) & 0xFF));
  }
  return append(encoded);
}

// closed_ is set even when the header fails, so a second call returns success without doing
// anything. If both steps fail, the header's error is the one reported.
std::expected<void, std::string> WavFile::finalize() {
  if (closed_) return {};
  auto header = write_header();
  closed_ = true;
  auto closed = output_->close();
  if (!header) return header;
  return closed;
}

}  // namespace tavio::app::audio
