#include "testing/recorder/recorder_audio.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "plugins/quorvelle/protocol/aes128_ecb.h"
#include "runtime/child_process.h"

namespace tavio::testing::recorder {

std::expected<std::vector<std::uint8_t>, std::string> make_mp3(double seconds, int frequency_hz) {
  if (!(seconds >= kMinRecordingSeconds && seconds <= kMaxRecordingSeconds)) {
    return std::unexpected(fmt::format("a recording lasts {} to {} s, not {}", kMinRecordingSeconds,
                                       kMaxRecordingSeconds, seconds));
  }
  char pattern[] = "/tmp/tavio-recorder-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return std::unexpected("cannot make a temporary folder");
  const std::filesystem::path folder = pattern;
  const auto file = folder / "tone.mp3";
  runtime::ProcessCommand command;
  command.program = "ffmpeg";
  // The file as before (its frame-count header written once the length is known), and the same
  // stream to standard output, read and dropped: when this program ends however it ends (a
  // SIGKILL included), the next write finds no reader and ffmpeg stops rather than go on filling
  // the disk.
  const std::string outputs = fmt::format("[f=mp3]{}|[f=mp3:onfail=abort]pipe:1", file.string());
  command.args = {
      "-nostdin",  "-hide_banner",
      "-loglevel", "error",
      "-f",        "lavfi",
      "-i",        fmt::format("sine=frequency={}:duration={:.6f}", frequency_hz, seconds),
      "-ac",       "1",
      "-ar",       "16000",
      "-b:a",      "32k",
      "-map",      "0:a",
      "-c:a",      "libmp3lame",
      "-f",        "tee",
      outputs};
  command.group = runtime::ProcessCommand::Group::own_group;
  command.max_kept_output = 0;
  std::vector<std::uint8_t> bytes;
  if (auto child = runtime::ChildProcess::start(command)) {
    // Hours of audio take ffmpeg a while, more so on a busy machine.
    const auto result = child->wait(std::chrono::seconds(60) +
                                    std::chrono::seconds(static_cast<long>(seconds / 30)));
    if (result.exited_zero()) {
      std::ifstream in(file, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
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
