// The whole-file pipeline (download through the USB transfer from a volume's folder into a part
// file committed with its flush, size check, decryption on the blocking pool, the cached copy
// made durable, the tracking row committed, the device delete, the event and the hand-over to an
// engine whose queue is drained) beside the bare work on the same bytes: a plain copy of the file
// and its decryption. For many small recordings the difference per file is set beside its floor,
// one durable SQLite commit and one file flush measured bare; for one large recording the ratio
// shows what the pipeline costs on top of moving and decrypting the bytes.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/quorvelle/bulk_download/pipeline.h"
#include "app/quorvelle/bulk_download/whole_file_steps.h"
#include "app/quorvelle/decryptor.h"
#include "app/quorvelle/storage/store_paths.h"
#include "app/quorvelle/transfer_usb/usb_file_transfer.h"
#include "bench/side_by_side.h"
#include "runtime/runtime.h"
#include "testing/recorder/recorder_audio.h"
#include "testing/temp_dir.h"

namespace {

using namespace tavio::app::quorvelle;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kCode = "Qv7Binding2Code9";

RecordingKey key() {
  RecordingKey k{};
  std::copy(kCode.begin(), kCode.end(), k.begin());
  return k;
}

// An encrypted recording of about `size` bytes: the emulator's MP3 frames repeated.
Bytes encrypted_of(std::size_t size) {
  auto mp3 = tavio::testing::recorder::make_mp3(5.0, 440).value();
  const std::size_t tag = 10 + ((std::size_t{mp3[6]} << 21) | (std::size_t{mp3[7]} << 14) |
                                (std::size_t{mp3[8]} << 7) | std::size_t{mp3[9]});
  Bytes plain(mp3.begin(), mp3.end());
  while (plain.size() < size) plain.insert(plain.end(), mp3.begin() + tag, mp3.end());
  plain.resize(size - 16);  // room for the padding block
  return tavio::testing::recorder::encrypt_recording(plain, kCode);
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

struct Bench {
  tavio::testing::TempDir dir{"pipeline-bench"};
  tavio::runtime::Runtime rt{tavio::runtime::Runtime::Options{}};
  std::shared_ptr<QuorvelleSyncState> state;
  std::optional<tavio::runtime::mpsc::Receiver<tavio::app::engine::SessionTask>> queue;
  BulkRunContext ctx;
  std::optional<ActiveTransfer> pass;
  // The recorder's volume as the USB transfer reads it: its files under RECORD/RECORD.
  std::filesystem::path volume = dir / "volume";
  std::filesystem::path recorder = volume / "RECORD";
  std::filesystem::path reference = dir / "reference";

  Bench() {
    auto opened = storage::SyncStorage::open(storage::sync_db_path(dir.path()));
    if (!opened) std::abort();
    state = setup_sync_storage(std::move(opened->storage), std::nullopt);
    auto [tx, rx] = tavio::runtime::mpsc::channel<tavio::app::engine::SessionTask>(1 << 12);
    queue.emplace(std::move(rx));
    tavio::app::engine::EngineHandle engine{
        std::move(tx),
        std::make_shared<tavio::app::engine::CredentialsCell>(),
        {},
        std::make_shared<tavio::runtime::Notify>(),
        std::make_shared<tavio::app::engine::NoteDefaultsCell>()};
    engine.credentials->try_lock().value()->user_id = "user-1";
    ctx.user_id = "user-1";
    ctx.device_serial = "QV-1";
    ctx.sync_state = state;
    ctx.transfer_kind = TransferTransport::Usb;
    ctx.recording_key = key();
    ctx.engine = engine;
    ctx.app_data_dir = dir.path();
    ctx.handle = std::make_shared<BulkRunHandle>("user-1", "QV-1", TransferTransport::Usb);
    ctx.events = [](std::string_view, const nlohmann::ordered_json&) {};
    auto transfer = std::make_shared<UsbFileTransfer>(rt, volume);
    pass = ActiveTransfer::for_pass(ctx, transfer, TransferTransport::Usb,
                                    *storage::offline_cache_path(dir.path(), "user-1", "QV-1"));
    std::filesystem::create_directories(recorder / "RECORD");
    std::filesystem::create_directories(reference / "RECORD");
  }

  // Puts the file on the recorder and in the reference's source folder.
  void place(const std::string& name, const Bytes& bytes) {
    write_file(recorder / "RECORD" / name, bytes);
    write_file(reference / "RECORD" / name, bytes);
  }

  bool pipeline(const std::string& name, std::uint64_t size) {
    auto done = rt.block_on(
        run_file_pipeline(ctx, *pass,
                          FilePipelineRequest{"RECORD", "usb", DeviceFileEntry{name, size}, 0, 1,
                                              std::make_shared<std::atomic<std::uint64_t>>(size)}));
    while (queue->try_recv()) {
    }
    return done && done->submitted;
  }

  // A plain copy and the decryption of the same bytes.
  bool bare(const std::string& name) {
    const auto copy = reference / "copy" / name;
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(reference / "RECORD" / name, copy,
                               std::filesystem::copy_options::overwrite_existing);
    return decrypt_recording(copy, reference / "out" / name, key(), name).has_value();
  }
};

// state.range(0): 1 with the cached copy's flush, 0 without it (what the flush costs).
void BM_SmallRecordings(benchmark::State& state) {
  constexpr int kFiles = 1000;
  Bench bench;
  if (state.range(0) == 0) {
    bench.ctx.flush_to_disk =
        [](const std::filesystem::path&) -> std::expected<void, std::error_code> { return {}; };
  }
  const Bytes bytes = encrypted_of(64 << 10);
  tavio::bench::SideBySide compare(1);
  int next = 0;
  for (auto _ : state) {
    for (int i = 0; i < kFiles; ++i) bench.place("r" + std::to_string(next + i) + ".mp3", bytes);
    for (int i = 0; i < kFiles; ++i, ++next) {
      const auto name = "r" + std::to_string(next) + ".mp3";
      compare.round(
          [&] {
            if (!bench.pipeline(name, bytes.size())) state.SkipWithError("pipeline failed");
          },
          [&] {
            if (!bench.bare(name)) state.SkipWithError("decryption failed");
          });
    }
  }
  compare.report(state);
  state.counters["overhead_us"] =
      state.counters["project_us"].value - state.counters["reference_us"].value;
}
BENCHMARK(BM_SmallRecordings)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

// The floor of the per-file overhead: one row committed to a store in the same mode (WAL, full
// sync) and one 64 KiB file flushed with its folder.
void BM_DurabilityFloor(benchmark::State& state) {
  tavio::testing::TempDir dir("pipeline-floor");
  sqlite3* db = nullptr;
  sqlite3_open((dir / "floor.db").c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; CREATE TABLE t (k TEXT PRIMARY KEY, v TEXT, s INTEGER)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t (k, v, s) VALUES (?1, ?2, ?3)", -1, &insert, nullptr);
  const Bytes bytes(64 << 10, 0x5a);
  int i = 0;
  tavio::bench::SideBySide compare(1);
  for (auto _ : state) {
    const auto file = dir / ("f" + std::to_string(i) + ".bin");
    write_file(file, bytes);
    compare.round(
        [&] {
          const auto key = std::to_string(i++);
          sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_text(insert, 2, file.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_int64(insert, 3, 65536);
          sqlite3_step(insert);
          sqlite3_reset(insert);
          if (!flush_file_and_folder(file)) state.SkipWithError("flush failed");
        },
        [] {});
  }
  compare.report(state);
  sqlite3_finalize(insert);
  sqlite3_close(db);
}
BENCHMARK(BM_DurabilityFloor)->Unit(benchmark::kMicrosecond)->Iterations(1000);

void BM_LargeRecording(benchmark::State& state) {
  Bench bench;
  const Bytes bytes = encrypted_of(100u << 20);
  tavio::bench::SideBySide compare(1);
  int next = 0;
  for (auto _ : state) {
    const auto name = "big" + std::to_string(next++) + ".mp3";
    bench.place(name, bytes);
    compare.round(
        [&] {
          if (!bench.pipeline(name, bytes.size())) state.SkipWithError("pipeline failed");
        },
        [&] {
          if (!bench.bare(name)) state.SkipWithError("decryption failed");
        });
    // Only this round's copies: the disk holds a few of them at a time.
    std::filesystem::remove_all(bench.dir / "Tavio_data" / "quorvelle" / "temp");
    std::filesystem::remove_all(bench.dir / "Tavio_data" / "quorvelle" / "offline-cache");
    std::filesystem::remove_all(bench.reference / "copy");
    std::filesystem::remove_all(bench.reference / "out");
    std::filesystem::remove(bench.reference / "RECORD" / name);
  }
  compare.report(state);
  // Goal: bare ÷ pipeline of at least 0.8.
  const double ratio = state.counters["ratio"].value;
  state.counters["throughput_ratio"] = ratio > 0 ? 1.0 / ratio : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_LargeRecording)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
