/*
 * Reads test files back, either decoded to floats by libsndfile or as raw bytes.
 */
#include "app/audio/record/consumers/wav_test_support_for_test.h"

#include <sndfile.h>

#include <fstream>
#include <iterator>

namespace tavio::app::audio {

std::optional<ReadBack> read_wav(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return std::nullopt;
  ReadBack out;
  out.channels = info.channels;
  out.sample_rate = info.samplerate;
  out.format = info.format;
  // libsndfile counts frames, so the buffer needs frames times channels.
  out.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  const sf_count_t read = sf_readf_float(file, out.samples.data(), info.frames);
  // Keeps only what was really read, so a truncated file does not appear padded with zeros.
  out.samples.resize(static_cast<std::size_t>(read * info.channels));
  sf_close(file);
  return out;
}

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators pass whitespace bytes through, which formatted reading would skip.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tavio::app::audio
