#include "testing/recorder/recorder_audio.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "plugins/quorvelle/protocol/aes128_ecb.h"
#include "shell/process_launcher.h"

namespace tavio::testing::recorder {

std::expected<std::vector<std::uint8_t>, std::string> make_mp3(double seconds, int frequency_hz) {
  char pattern[] = "/tmp/tavio-recorder-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return std::unexpected("cannot make a temporary folder");
  const std::filesystem::path folder = pattern;
  const auto file = folder / "tone.mp3";
  shell::SystemLauncher launcher;
  const auto outcome = launcher.run(
      {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
       "sine=frequency=" + std::to_string(frequency_hz) + ":duration=" + std::to_string(seconds),
       "-ac", "1", "-ar", "16000", "-b:a", "32k", "-f", "mp3", file.string()},
      // Hours of audio take ffmpeg a while, more so on a busy machine.
      std::chrono::seconds(60 + static_cast<long>(seconds / 30)));
  std::vector<std::uint8_t> bytes;
  if (outcome && outcome->exit_code == 0 && !outcome->timed_out) {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  if (bytes.empty()) return std::unexpected("ffmpeg made no MP3");
  return bytes;
}

std::vector<std::uint8_t> encrypt_recording(std::vector<std::uint8_t> plain,
                                            std::string_view binding_code) {
  using quorvelle::protocol::Aes128Ecb;
  quorvelle::protocol::RecordingKey key{};
  for (std::size_t i = 0; i < key.size() && i < binding_code.size(); ++i) {
    key[i] = static_cast<std::uint8_t>(binding_code[i]);
  }
  const auto pad = static_cast<std::uint8_t>(16 - plain.size() % 16);
  plain.insert(plain.end(), pad, pad);
  Aes128Ecb(key, Aes128Ecb::Direction::encrypt).run(plain.data(), plain.size(), plain.data());
  return plain;
}

}  // namespace tavio::testing::recorder
