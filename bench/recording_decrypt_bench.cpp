// Recording decryption throughput (AES-128-ECB), one thread, on data that stays in the cache as
// a recording's pieces do while they stream in: the streaming decryptor fed in pieces the size
// of a Wi-Fi read, the one-shot block run, and the cipher alone in place. Compare with
// `openssl speed -decrypt -evp aes-128-ecb` (16384-byte blocks) on the same core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

#include "plugins/quorvelle/protocol/aes128_ecb.h"
#include "plugins/quorvelle/protocol/audio_decryptor.h"

namespace {

using tavio::quorvelle::protocol::Aes128Ecb;
using tavio::quorvelle::protocol::AudioDecryptor;
using tavio::quorvelle::protocol::RecordingKey;

const RecordingKey kKey{'7', '3', '9', '1', '5', '8', '2', '6',
                        '4', '0', '5', '1', '7', '3', '9', '2'};
constexpr std::size_t kRecording = 256 << 10;

std::vector<std::uint8_t> ciphertext(std::size_t size) {
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return data;
}

void BM_StreamingDecrypt(benchmark::State& state) {
  const auto piece = static_cast<std::size_t>(state.range(0));
  const auto data = ciphertext(kRecording);
  for (auto _ : state) {
    AudioDecryptor stream(kKey);
    std::size_t out = 0;
    for (std::size_t at = 0; at < data.size(); at += piece) {
      out += stream.update(std::span(data).subspan(at, std::min(piece, data.size() - at))).size();
    }
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(stream.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_StreamingDecrypt)->Arg(4096)->Arg(16384)->Arg(65536);

void BM_BlockRun(benchmark::State& state) {
  const auto data = ciphertext(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto plain = tavio::quorvelle::protocol::decrypt_aes_block_run(kKey, data);
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_BlockRun)->Arg(16384)->Arg(kRecording);

void BM_CipherInPlace(benchmark::State& state) {
  auto data = ciphertext(static_cast<std::size_t>(state.range(0)));
  Aes128Ecb aes(kKey, Aes128Ecb::Direction::decrypt);
  for (auto _ : state) {
    aes.run(data.data(), data.size(), data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_CipherInPlace)->Arg(16384);

}  // namespace
