#pragma once
// The black-box tests' reader of the recorder's working WAV files as they stand (growing, or
// finalised): format and samples, folded to mono.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tavio::testing {

// A working WAV file as it stands: its format and its samples (float, or integer PCM scaled to
// [-1, 1]), folded to mono.
struct WorkingWav {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::vector<float> mono;
  double seconds() const {
    return sample_rate ? static_cast<double>(mono.size()) / sample_rate : 0;
  }
};

inline std::uint32_t le(const char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

inline float sample_at(const char* p, int bits, bool is_float) {
  if (is_float) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
  }
  if (bits == 8) return (static_cast<unsigned char>(*p) - 128) / 128.0f;
  const std::uint32_t raw = le(p, bits / 8) << (32 - bits);
  return static_cast<float>(static_cast<std::int32_t>(raw) / 2147483648.0);
}

// The same from the bytes of a WAV file (an upload, say).
inline WorkingWav parse_working_wav(const std::string& bytes) {
  WorkingWav wav;
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    return wav;
  }
  int bits = 0;
  bool is_float = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::uint32_t size = le(bytes.data() + at + 4, 4);
    const char* body = bytes.data() + at + 8;
    if (id == "fmt " && at + 8 + 16 <= bytes.size()) {
      const std::uint32_t tag = le(body, 2);
      wav.channels = static_cast<std::uint16_t>(le(body + 2, 2));
      wav.sample_rate = le(body + 4, 4);
      bits = static_cast<int>(le(body + 14, 2));
      // 3: float; 0xFFFE: extensible, whose sub-format starts with the same tag.
      is_float = tag == 3 || (tag == 0xFFFE && size >= 26 && le(body + 24, 2) == 3);
    } else if (id == "data" && wav.channels > 0 && bits > 0) {
      const std::size_t frame_bytes = static_cast<std::size_t>(bits / 8) * wav.channels;
      const std::size_t available = std::min<std::size_t>(size, bytes.size() - at - 8);
      wav.mono.resize(available / frame_bytes);
      for (std::size_t f = 0; f < wav.mono.size(); ++f) {
        float sum = 0;
        for (std::uint16_t c = 0; c < wav.channels; ++c) {
          sum += sample_at(body + f * frame_bytes + c * (bits / 8), bits, is_float);
        }
        wav.mono[f] = sum / wav.channels;
      }
      break;
    }
    at += 8 + size + (size & 1);
  }
  return wav;
}

inline WorkingWav read_working_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return parse_working_wav(
      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

}  // namespace tavio::testing
