// A 50 MB recording as the recorder stores it (its MP3 frames, encrypted under the binding
// code), turned into a playable file by decrypt_recording, side by side with the bare work: read
// the file into a buffer kept from round to round, decrypt every block in place, write the result.
// The difference is the key search on the leading bytes, the padding step, the write to a
// temporary name and the fresh buffer each file needs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/quorvelle/decryptor.h"
#include "bench/side_by_side.h"
#include "plugins/quorvelle/protocol/aes128_ecb.h"
#include "testing/recorder/recorder_audio.h"
#include "testing/temp_dir.h"

namespace {

using tavio::app::quorvelle::RecordingKey;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kCode = "Qv7Binding2Code9";
constexpr std::size_t kRecordingBytes = 50u << 20;

RecordingKey key() {
  RecordingKey k{};
  std::copy(kCode.begin(), kCode.end(), k.begin());
  return k;
}

// The emulator's MP3 (ID3 tag and frames), its frames repeated up to the size.
Bytes recording_of(std::size_t size) {
  auto mp3 = tavio::testing::recorder::make_mp3(30.0, 440).value();
  const std::size_t tag = 10 + ((std::size_t{mp3[6]} << 21) | (std::size_t{mp3[7]} << 14) |
                                (std::size_t{mp3[8]} << 7) | std::size_t{mp3[9]});
  Bytes out(mp3.begin(), mp3.end());
  while (out.size() < size) out.insert(out.end(), mp3.begin() + tag, mp3.end());
  return out;
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

void BM_DecryptRecording(benchmark::State& state) {
  tavio::testing::TempDir dir("decrypt-bench");
  const auto source = dir / "encrypted_20250314093005.mp3";
  write_file(source,
             tavio::testing::recorder::encrypt_recording(recording_of(kRecordingBytes), kCode));
  const auto project_out = dir / "out" / "project.mp3";
  const auto reference_out = dir / "out" / "reference.mp3";
  std::filesystem::create_directories(project_out.parent_path());

  Bytes bytes;
  tavio::quorvelle::protocol::Aes128Ecb decrypt(
      key(), tavio::quorvelle::protocol::Aes128Ecb::Direction::decrypt);
  tavio::bench::SideBySide compare(1);
  for (auto _ : state) {
    compare.round(
        [&] {
          auto done = tavio::app::quorvelle::decrypt_recording(
              source, project_out, key(), "encrypted_20250314093005.mp3", std::nullopt);
          if (!done) state.SkipWithError(done.error().display().c_str());
        },
        [&] {
          // The bare work: one buffer kept from round to round (a fresh 50 MB buffer and a
          // second one for the output cost their mappings and page faults each time, which made
          // this floor slower than the work), decrypted in place, written in one call.
          std::ifstream in(source, std::ios::binary);
          bytes.resize(std::filesystem::file_size(source));
          in.read(reinterpret_cast<char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
          const std::size_t blocks = bytes.size() / tavio::quorvelle::protocol::kAesBlock *
                                     tavio::quorvelle::protocol::kAesBlock;
          decrypt.run(bytes.data(), blocks, bytes.data());
          std::FILE* out = std::fopen(reference_out.c_str(), "wb");
          if (out == nullptr || std::fwrite(bytes.data(), 1, blocks, out) != blocks) {
            state.SkipWithError("reference write failed");
          }
          if (out != nullptr) std::fclose(out);
        });
  }
  compare.report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRecordingBytes));
}
BENCHMARK(BM_DecryptRecording)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
