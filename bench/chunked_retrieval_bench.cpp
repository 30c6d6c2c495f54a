// The chunked retrieval of one 50 MB session from a USB volume layout (listing, sorting, each
// chunk read on the blocking pool, decrypted under the key decided on the first chunk, written,
// progress events, the last chunk's playing time measured) beside the bare work on the same
// files: read, decrypt and write each chunk in a plain loop, and measure the last one's playing
// time, which the retrieval must do as well. Goal: bare ÷ retrieval of at least 0.8
// ("throughput_ratio").

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/quorvelle/bulk_download/chunk_retrieval.h"
#include "app/quorvelle/filename.h"
#include "app/quorvelle/transfer_usb/usb_file_transfer.h"
#include "bench/side_by_side.h"
#include "plugins/quorvelle/protocol/chunk_check.h"
#include "runtime/runtime.h"
#include "testing/recorder/recorder_audio.h"
#include "testing/temp_dir.h"

namespace {

using namespace tavio::app::quorvelle;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kCode = "Qv7Binding2Code9";
constexpr std::size_t kChunks = 50;
constexpr std::size_t kChunkSize = 1u << 20;
constexpr std::string_view kDate = "2025-01-31";
constexpr std::string_view kSess = "20250131_142500";

RecordingKey key() {
  RecordingKey k{};
  std::copy(kCode.begin(), kCode.end(), k.begin());
  return k;
}

// MP3 frames of about `size` bytes, repeated from one short recording.
Bytes plain_of(std::size_t size) {
  auto mp3 = tavio::testing::recorder::make_mp3(5.0, 440).value();
  Bytes plain(mp3.begin(), mp3.end());
  while (plain.size() < size) plain.insert(plain.end(), mp3.begin(), mp3.end());
  plain.resize(size - 16);
  return plain;
}

// Into `bytes`, whose memory is kept from one chunk to the next.
void read_all(const std::filesystem::path& path, Bytes& bytes) {
  std::ifstream in(path, std::ios::binary);
  bytes.resize(std::filesystem::file_size(path));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_all(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

void BM_ChunkedSession(benchmark::State& state) {
  tavio::testing::TempDir dir{"chunked-retrieval-bench"};
  const auto volume = dir.path() / "volume";
  const auto session = volume / "RECORD" / std::string(kDate) / ("sess_" + std::string(kSess));
  std::filesystem::create_directories(session);
  const Bytes encrypted = tavio::testing::recorder::encrypt_recording(plain_of(kChunkSize), kCode);
  std::vector<std::string> names;
  for (std::size_t i = 1; i <= kChunks; ++i) {
    names.push_back(fmt::format("{:06}.mp3.enc", i));
    write_all(session / names.back(), encrypted);
  }
  const auto reference_out = dir.path() / "reference";

  tavio::runtime::Runtime rt;
  auto transfer = std::make_shared<UsbFileTransfer>(rt, volume);
  const ChunkedPathContext context{{},
                                   nullptr,
                                   std::nullopt,
                                   "user-1",
                                   "QV-1",
                                   dir.path() / "data",
                                   key(),
                                   std::nullopt,
                                   tavio::runtime::CancellationToken{},
                                   "usb",
                                   ChunkSource::transfer(transfer)};
  tavio::bench::SideBySide compare(1);
  for (auto _ : state) {
    compare.round(
        [&] {
          auto result = rt.block_on([&]() -> boost::asio::awaitable<RetrievalResult> {
            co_return co_await retrieve_session_chunks(context, std::string(kDate),
                                                       std::string(kSess), 1, 1);
          });
          if (!std::holds_alternative<RetrievedChunks>(result)) {
            state.SkipWithError("retrieval failed");
          }
          // The guard removes the chunk folder here, as a failed hand-off would.
        },
        [&] {
          std::filesystem::create_directories(reference_out);
          // One buffer for the session, decrypted in place: a fresh 1 MiB buffer per chunk costs
          // a fresh mapping and its page faults each time, which made this floor ten times
          // slower than the work.
          Bytes bytes;
          std::filesystem::path written;
          for (const auto& name : names) {
            read_all(session / name, bytes);
            if (!tavio::quorvelle::protocol::decrypt_chunk_in_place(key(), name, bytes)) {
              state.SkipWithError("decryption failed");
            }
            written = reference_out / name.substr(0, name.size() - 4);
            write_all(written, bytes);
          }
          benchmark::DoNotOptimize(recording_duration_secs(written));
          std::filesystem::remove_all(reference_out);
        });
  }
  compare.report(state);
  const double ratio = state.counters["ratio"].value;
  state.counters["throughput_ratio"] = ratio > 0 ? 1.0 / ratio : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunks * kChunkSize));
}
BENCHMARK(BM_ChunkedSession)->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace
