/*
 * Turns WAV bytes in memory into 16-bit samples and plays such clips through a device's output
 * stream. Decoding hands libsndfile a set of callbacks over a borrowed byte view. For playing, the
 * clip moves into a cursor owned jointly by the stream's callback, which advances it, and by the
 * playback object, which compares it with the clip's length. Stopping a playback destroys its
 * stream.
 */
#include "platform/audio/clip_player.h"

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace tavio::platform::audio {
namespace {

// libsndfile's virtual I/O over a byte view.
struct MemoryFile {
  // Borrowed, not copied: the caller's bytes must stay alive until sf_close.
  std::string_view bytes;
  sf_count_t position = 0;
};

sf_count_t memory_length(void* user) {
  return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size());
}

sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
  auto* file = static_cast<MemoryFile*>(user);
  const auto size = static_cast<sf_count_t>(file->bytes.size());
  sf_count_t target = offset;
  if (whence == SEEK_CUR) target = file->position + offset;
  if (whence == SEEK_END) target = size + offset;
  // Clamping keeps the position within 0..size, so memory_read never computes a negative
  // remainder. With 52 bytes, SEEK_END and -8 give 44, and SEEK_END and +5 give 52.
  file->position = std::clamp<sf_count_t>(target, 0, size);
  return file->position;
}

sf_count_t memory_read(void* out, sf_count_t count, void* user) {
  auto* file = static_cast<MemoryFile*>(user);
  const auto size = static_cast<sf_count_t>(file->bytes.size());
  // A read near the end is cut short: at position 50 of 52, a request for 8 returns 2, and the
  // next returns 0.
  const sf_count_t n = std::clamp<sf_count_t>(size - file->position, 0, count);
  std::memcpy(out, file->bytes.data() + file->position, static_cast<std::size_t>(n));
  file->position += n;
  return n;
}

// Fills the write slot of SF_VIRTUAL_IO; the file is opened with SFM_READ.
sf_count_t memory_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t memory_tell(void* user) { return static_cast<MemoryFile*>(user)->position; }

// The samples a playback hands out, shared by its owner and its stream's callback thread.
struct ClipCursor {
  PcmClip clip;
  // Counts samples, not frames: a stereo clip of 960 frames ends at 1920. Only the stream callback
  // stores it; the clip itself is set before the stream is built and not changed afterwards, so it
  // needs no lock.
  std::atomic<std::size_t> position{0};
};

class StreamPlayback final : public ClipPlayback {
 public:
  StreamPlayback(std::shared_ptr<ClipCursor> cursor, std::unique_ptr<Stream> stream)
      : cursor_(std::move(cursor)), stream_(std::move(stream)) {}

  bool has_queued_sound() const override {
    std::lock_guard lock(mutex_);
    // After stop() the stream is null, so this is false even with samples left over.
    return stream_ && cursor_->position.load() < cursor_->clip.samples.size();
  }

  void stop() override {
    std::unique_ptr<Stream> stream;
    {
      std::lock_guard lock(mutex_);
      // Taken out under the lock but destroyed outside it, so has_queued_sound() need not wait for
      // the callback thread to be joined. A second stop() finds null and does nothing.
      stream = std::move(stream_);
    }
    // Destroying the stream joins its callback thread: nothing plays after this returns.
    stream.reset();
  }

 private:
  std::shared_ptr<ClipCursor> cursor_;
  mutable std::mutex mutex_;
  std::unique_ptr<Stream> stream_;
};

class DeviceClipOutput final : public ClipOutput {
 public:
  explicit DeviceClipOutput(DevicePtr device) : device_(std::move(device)) {}

  std::expected<std::unique_ptr<ClipPlayback>, std::string> play(PcmClip clip) override {
    if (clip.channels == 0 || clip.sample_rate == 0) return std::unexpected("empty clip format");
    auto cursor = std::make_shared<ClipCursor>();
    const StreamConfig config{clip.channels, clip.sample_rate, BufferSize::host_default()};
    cursor->clip = std::move(clip);
    // Capturing the shared_ptr by value keeps the clip alive for as long as the callback exists.
    auto fill = [cursor](std::span<std::int16_t> out) {
      const auto& samples = cursor->clip.samples;
      const std::size_t from = cursor->position.load();
      // With 1000 samples, position 900 and a buffer of 256, n is 100: 100 samples are copied, 156
      // zeros follow and the position becomes 1000. Later calls get n = 0 and write pure silence
      // until the stream is destroyed.
      const std::size_t n = std::min(out.size(), samples.size() - std::min(from, samples.size()));
      std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(from), n, out.begin());
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), std::int16_t{0});
      cursor->position.store(from + n);
    };
    auto stream =
        build_output_stream<std::int16_t>(*device_, config, std::move(fill), [](AudioError) {});
    if (!stream) return std::unexpected(stream.error().message());
    // If starting fails, the local stream is destroyed on return, so the caller gets either a
    // started playback or an error text.
    if (auto started = (*stream)->play(); !started) {
      return std::unexpected(started.error().message());
    }
    return std::make_unique<StreamPlayback>(std::move(cursor), std::move(*stream));
  }

 private:
  DevicePtr device_;
};

}  // namespace

std::expected<PcmClip, std::string> decode_wav(std::string_view bytes) {
  MemoryFile file{bytes};
  SF_VIRTUAL_IO io{&memory_length, &memory_seek, &memory_read, &memory_write, &memory_tell};
  SF_INFO info{};
  SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, &file);
  // With no handle to ask, sf_strerror(nullptr) gives the error of the failed open.
  if (!sound) return std::unexpected(std::string(sf_strerror(nullptr)));
  PcmClip clip;
  clip.sample_rate = static_cast<std::uint32_t>(info.samplerate);
  clip.channels = static_cast<std::uint16_t>(info.channels);
  clip.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  // Counts in frames, while the buffer is sized in samples: 2 stereo frames need 4 elements. The
  // resize must come first, as libsndfile writes straight into the vector's storage.
  const sf_count_t read = sf_readf_short(sound, clip.samples.data(), info.frames);
  // Closed before the checks below so that no early return leaks the handle.
  sf_close(sound);
  if (read != info.frames) return std::unexpected(std::string("the WAV data ends early"));
  if (clip.sample_rate == 0 || clip.channels == 0) {
    return std::unexpected(std::string("the WAV has no sample format"));
  }
  return clip;
}

std::expected<std::unique_ptr<ClipOutput>, std::string> open_default_clip_output(Host& host) {
  auto device = host.default_output_device();
  if (!device) return std::unexpected(std::string("no default output device"));
  return clip_output_on(std::move(device));
}

std::unique_ptr<ClipOutput> clip_output_on(DevicePtr device) {
  return std::make_unique<DeviceClipOutput>(std::move(device));
}

}  // namespace tavio::platform::audio
