// The bulk download end to end in one process: the recorder emulator behind the simulated
// Bluetooth LE link or its USB volume layout, a real store in a folder, the real session creation
// engine against the fake cloud API over TLS, on real time. A "process life" is a run time with
// the store opened by the start-up sequence, the engine and the link; ending it drops the run,
// the engine with its queue and every detached completion, as a process end would. Each case
// ends with every recording in exactly one server session, each piece of audio answered once,
// the recorder empty and no row left.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "app/quorvelle/bulk_download/chunked_completion.h"
#include "app/quorvelle/bulk_download/orchestrator.h"
#include "app/quorvelle/bulk_download/recorded_events_for_test.h"
#include "app/quorvelle/bulk_start/retry_failed_recordings.h"
#include "app/quorvelle/storage/store_paths.h"
#include "app/quorvelle/storage/sync_state.h"
#include "app/quorvelle/storage/sync_store_startup.h"
#include "app/quorvelle/transfer/part_file.h"
#include "app/quorvelle/transfer_ble/ble_file_transfer.h"
#include "app/quorvelle/transfer_usb/usb_file_transfer.h"
#include "app/session_creation_engine/engine_loop.h"
#include "app/session_creation_engine/standard_task.h"
#include "platform/ble/sim/sim_ble.h"
#include "plugins/quorvelle/protocol/recording_key.h"
#include "plugins/quorvelle/sync/manager.h"
#include "plugins/quorvelle/transport/ble/transport.h"
#include "plugins/quorvelle/transport/ble/winrt_transport.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/cloud/fake_cloud_api.h"
#include "testing/log_capture.h"
#include "testing/recorder/recorder_audio.h"
#include "testing/recorder/recorder_emulator.h"
#include "testing/temp_dir.h"

namespace tavio::app::quorvelle::test {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using tavio::testing::FakeCloudApi;
using tavio::testing::RecordedRequest;
using tavio::testing::recorder::CommandRule;
using tavio::testing::recorder::RecorderDescription;
using tavio::testing::recorder::RecorderEmulator;

constexpr std::string_view kE2eUser = "user-1";
constexpr std::string_view kE2eSerial = "QV-1";
constexpr std::string_view kE2eBindingCode = "Qv7Binding2Code9";
constexpr std::string_view kE2eToken = "tok-e2e";
constexpr std::string_view kWholeDir = "20250131";
constexpr std::string_view kDay = "2025-01-31";
constexpr std::string_view kLiveWhole = "REC0004.mp3";
constexpr std::string_view kLiveSession = "20250131_150000";

// Distinct short MP3s, made once (ffmpeg is slow).
const std::vector<std::uint8_t>& tone(int which) {
  static const std::vector<std::vector<std::uint8_t>> tones = [] {
    std::vector<std::vector<std::uint8_t>> out;
    for (int i = 0; i < 10; ++i) {
      auto mp3 = tavio::testing::recorder::make_mp3(0.3 + 0.05 * i, 300 + 60 * i);
      if (!mp3) ADD_FAILURE() << mp3.error();
      out.push_back(mp3 ? *mp3 : std::vector<std::uint8_t>{});
    }
    return out;
  }();
  return tones.at(static_cast<std::size_t>(which));
}

std::string fallback_code() {
  return tavio::quorvelle::protocol::RecordingKeySettings::builtin().fallback_code;
}

std::vector<std::uint8_t> stored_as(const std::vector<std::uint8_t>& plain, std::string_view code) {
  if (code.empty()) return plain;
  return tavio::testing::recorder::encrypt_recording(plain, code);
}

// One recording the recorder holds and the plain audio that must reach the server.
struct Recording {
  std::string name;  // the whole file's name, or the session id
  bool chunked = false;
  std::vector<std::vector<std::uint8_t>> pieces;  // the file, or the chunks in order
  std::optional<std::string> live_session;        // the server session of its live recording
};

enum class Firmware { WholeFiles, Chunked };
enum class Road { Ble, Usb };

// What the recorder holds at the start of a case, and the server sessions of live recordings.
struct RecorderSetup {
  RecorderDescription description;
  std::vector<Recording> recordings;
};

RecorderSetup whole_file_recorder() {
  RecorderSetup setup;
  setup.description.binding_code = std::string(kE2eBindingCode);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"REC0001.mp3", ""},  // plain
      {"REC0002.mp3", std::string(kE2eBindingCode)},
      {"REC0003.mp3", fallback_code()},
      {std::string(kLiveWhole), std::string(kE2eBindingCode)}};
  int which = 0;
  for (const auto& [name, code] : files) {
    const auto& plain = tone(which++);
    setup.description.files.push_back({std::string(kWholeDir), name, stored_as(plain, code)});
    Recording r{name, false, {plain}, std::nullopt};
    if (name == kLiveWhole) r.live_session = "live-w";
    setup.recordings.push_back(std::move(r));
  }
  return setup;
}

RecorderSetup chunked_recorder() {
  RecorderSetup setup;
  setup.description.binding_code = std::string(kE2eBindingCode);
  struct Session {
    std::string id;
    std::string code;
    bool encrypted;
    std::vector<int> tones;
  };
  const std::vector<Session> sessions = {
      {"20250131_090000", std::string(kE2eBindingCode), true, {4, 5}},
      {"20250131_100000", fallback_code(), true, {6}},
      {"20250131_110000", "", false, {7}},
      {std::string(kLiveSession), std::string(kE2eBindingCode), true, {8, 9}}};
  for (const auto& s : sessions) {
    tavio::testing::recorder::ChunkedSession stored{std::string(kDay), s.id, {}};
    Recording r{s.id, true, {}, std::nullopt};
    for (std::size_t i = 0; i < s.tones.size(); ++i) {
      const auto& plain = tone(s.tones[i]);
      const std::string file = fmt::format("{:06}.mp3{}", i + 1, s.encrypted ? ".enc" : "");
      stored.chunks.push_back({file, stored_as(plain, s.code)});
      r.pieces.push_back(plain);
    }
    if (s.id == kLiveSession) r.live_session = "live-c";
    setup.description.sessions.push_back(std::move(stored));
    setup.recordings.push_back(std::move(r));
  }
  return setup;
}

// Where a process life is stopped.
enum class Stop {
  Never,
  AfterListing,       // the recorder's folders were listed
  MidDownload,        // the second whole file's download, or a session's second chunk
  AfterDecryption,    // a whole file is decrypted and cached, its device delete waits; a
                      // session's chunks are decrypted and handed over, the engine has no token
  UploadHeld,         // the server is still taking an upload
  AfterDelete,        // the recorder let a whole file go, or a USB volume a session; its row
                      // does not say so yet
  BetweenUploadAndD,  // a chunked session was uploaded; its D_SESS waits
};

// The run's transfer as the test sees it: every call passes through, and the one chosen for
// the stop never returns (its task waits until the life ends). Device deletes are checked
// against the store and the cache when they are asked for.
class WatchedTransfer final : public DeviceFileTransfer {
 public:
  WatchedTransfer(std::shared_ptr<DeviceFileTransfer> inner, Stop stop,
                  std::function<void(std::string_view dir, std::string_view name)> on_delete)
      : inner_(std::move(inner)), stop_(stop), on_delete_(std::move(on_delete)) {}

  std::atomic<bool> stopped{false};

  TransferResult<std::vector<std::string>> list_dirs() override {
    auto dirs = co_await inner_->list_dirs();
    if (stop_ == Stop::AfterListing) co_await stop_here();
    co_return dirs;
  }
  TransferResult<std::vector<DeviceFileEntry>> list_files(std::string dir) override {
    co_return co_await inner_->list_files(std::move(dir));
  }
  TransferResult<void> download_file(std::string dir, std::string name,
                                     std::filesystem::path destination, ProgressSender progress,
                                     std::uint64_t size) override {
    if (stop_ == Stop::MidDownload && ++downloads_ == 2) co_await stop_here();
    co_return co_await inner_->download_file(std::move(dir), std::move(name),
                                             std::move(destination), std::move(progress), size);
  }
  TransferResult<void> delete_file(std::string dir, std::string name) override {
    on_delete_(dir, name);
    if (stop_ == Stop::AfterDecryption) co_await stop_here();
    auto deleted = co_await inner_->delete_file(std::move(dir), std::move(name));
    if (stop_ == Stop::AfterDelete) co_await stop_here();
    co_return deleted;
  }
  TransferResult<std::optional<std::vector<std::string>>> list_sessions(std::string date) override {
    co_return co_await inner_->list_sessions(std::move(date));
  }
  TransferResult<std::vector<ChunkEntry>> list_chunks(std::string date,
                                                      std::string session) override {
    co_return co_await inner_->list_chunks(std::move(date), std::move(session));
  }
  TransferResult<std::vector<std::uint8_t>> read_chunk(std::string date, std::string session,
                                                       std::string chunk) override {
    if (stop_ == Stop::MidDownload && chunk.starts_with("000002")) co_await stop_here();
    co_return co_await inner_->read_chunk(std::move(date), std::move(session), std::move(chunk));
  }
  TransferResult<void> delete_session(std::string date, std::string session) override {
    on_delete_(date, "sess_" + session);
    if (stop_ == Stop::BetweenUploadAndD) co_await stop_here();
    auto deleted = co_await inner_->delete_session(std::move(date), std::move(session));
    if (stop_ == Stop::AfterDelete) co_await stop_here();
    co_return deleted;
  }
  const TransferConfig& config() const override { return inner_->config(); }

 private:
  awaitable<void> stop_here() {
    stopped = true;
    co_await runtime::sleep(std::chrono::hours(24));
  }

  std::shared_ptr<DeviceFileTransfer> inner_;
  Stop stop_;
  std::function<void(std::string_view, std::string_view)> on_delete_;
  int downloads_ = 0;
};

class OneTransfer final : public TransferOpener {
 public:
  explicit OneTransfer(std::shared_ptr<DeviceFileTransfer> transfer)
      : transfer_(std::move(transfer)) {}
  awaitable<std::expected<std::shared_ptr<DeviceFileTransfer>, BulkSyncError>> open() override {
    co_return transfer_;
  }

 private:
  std::shared_ptr<DeviceFileTransfer> transfer_;
};

class IdleRecorderManager final : public DeviceManagerAccess {
 public:
  explicit IdleRecorderManager(std::shared_ptr<tavio::quorvelle::SyncManager> link)
      : link_(std::move(link)) {}
  DeviceRecordingState recording_state() const override { return DeviceRecordingState::Idle; }
  std::optional<std::string> device_serial() const override { return std::string(kE2eSerial); }
  awaitable<std::expected<void, std::string>> request_link_mode(LinkMode) override {
    co_return std::expected<void, std::string>{};
  }
  awaitable<void> request_for_bulk_download(bool) override { co_return; }
  awaitable<std::expected<std::shared_ptr<tavio::quorvelle::SyncManager>, std::string>>
  request_sync_manager() override {
    co_return link_;
  }

 private:
  std::shared_ptr<tavio::quorvelle::SyncManager> link_;
};

// One case: the recorder (its state carried from life to life), the data folder, the cloud.
struct Case {
  Firmware firmware;
  Road road;
  RecorderSetup setup =
      firmware == Firmware::WholeFiles ? whole_file_recorder() : chunked_recorder();
  tavio::testing::TempDir data{"e2e-data"};
  tavio::testing::TempDir volume{"e2e-volume"};
  bool volume_laid_out = false;
  FakeCloudApi api;
  RecordedEvents events;
  RecordedEvents engine_events;
  std::vector<std::string> check_failures;  // from the delete checks, on the run's thread
  std::mutex check_mutex;

  // Where the run keeps its rows and cached copies: a USB volume's are kept apart.
  std::string rows_serial() const {
    return road == Road::Usb ? storage::usb_volume_rows_serial(kE2eSerial)
                             : std::string(kE2eSerial);
  }

  Case(Firmware f, Road r) : firmware(f), road(r) {
    for (int i = 1; i <= 12; ++i) {
      const std::string id = "srv-" + std::to_string(i);
      api.add_session(id);
      api.add_segment_routes(id, "rec-" + id);
    }
    api.add_existing_session("live-w", "rec-live-w");
    api.add_existing_session("live-c", "rec-live-c");
    api.accept_tokens({std::string(kE2eToken)});
  }

  std::optional<RecordingKey> binding_key() const {
    auto key = tavio::quorvelle::protocol::validate_binding_code(kE2eBindingCode);
    return key ? std::optional<RecordingKey>(*key) : std::nullopt;
  }
};

// What the server holds: for each upload answered, its session and the recording piece whose
// audio it carried.
struct ServerView {
  std::map<std::string, std::set<std::string>> sessions_of;  // recording -> sessions
  std::map<std::string, int> answered;                       // "recording#piece" -> count
  std::vector<std::string> unknown;                          // uploads of no known audio
};

std::string session_in(const std::string& path) {
  const std::string marker = "/sessions/";
  const auto at = path.find(marker);
  if (at == std::string::npos) return {};
  const auto start = at + marker.size();
  return path.substr(start, path.find('/', start) - start);
}

bool is_upload(const RecordedRequest& request) {
  return request.path.ends_with("/upload-audio") ||
         request.path.ends_with("/hardware-audio-transcription") ||
         request.path.ends_with(":transcribe");
}

ServerView server_view(const Case& c) {
  ServerView view;
  for (const auto& request : c.api.answered()) {
    if (!is_upload(request)) continue;
    bool known = false;
    for (const auto& part : request.parts) {
      const std::vector<std::uint8_t> bytes(part.content.begin(), part.content.end());
      for (const auto& recording : c.setup.recordings) {
        for (std::size_t i = 0; i < recording.pieces.size(); ++i) {
          if (recording.pieces[i] != bytes) continue;
          known = true;
          view.sessions_of[recording.name].insert(session_in(request.path));
          ++view.answered[recording.name + "#" + std::to_string(i)];
        }
      }
    }
    if (!known) view.unknown.push_back(request.path);
  }
  return view;
}

// A whole file leaves the recorder only with its row committed and its cached copy on disk;
// a session only after its audio was answered by the server.
void check_delete(Case& c, const std::shared_ptr<QuorvelleSyncState>& state, std::string_view dir,
                  std::string_view name) {
  std::string failure;
  if (name.starts_with("sess_")) {
    const std::string sess(name.substr(5));
    const auto view = server_view(c);
    for (const auto& recording : c.setup.recordings) {
      if (recording.name != sess) continue;
      for (std::size_t i = 0; i < recording.pieces.size(); ++i) {
        if (!view.answered.contains(sess + "#" + std::to_string(i))) {
          failure = fmt::format("D_SESS for {} before chunk {} was answered", sess, i + 1);
        }
      }
    }
  } else {
    // A live recording's copy is kept under its row's serial, the recorder's.
    const auto cached_under = [&](const std::string& serial) {
      return std::filesystem::exists(*storage::offline_cache_path(c.data.path(), kE2eUser, serial) /
                                     dir / name);
    };
    if (!cached_under(c.rows_serial()) && !cached_under(std::string(kE2eSerial))) {
      failure = fmt::format("{} deleted from the recorder without its cached copy", name);
    }
    auto store = state->storage.try_lock();
    if (store) {
      // A live recording's row is the online session's, under the recorder's serial.
      auto row = (*store)->find_device_file(kE2eUser, c.rows_serial(), dir, name);
      if (row && !*row) row = (*store)->find_device_file(kE2eUser, kE2eSerial, dir, name);
      if (!row || !*row) failure = fmt::format("{} deleted from the recorder without a row", name);
    }
  }
  if (!failure.empty()) {
    std::lock_guard lock(c.check_mutex);
    c.check_failures.push_back(std::move(failure));
  }
}

// Files left under a folder (folders themselves do not count).
std::vector<std::string> files_under(const std::filesystem::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) return out;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) out.push_back(std::filesystem::relative(it->path(), root).string());
  }
  return out;
}

// One process life over a case.
class Life {
 public:
  Life(Case& c, Stop stop)
      : case_(c), submitted_before_(raw_submitted()), finished_before_(raw_finished()) {
    auto opened = open_sync_store(c.data.path());
    if (!opened) throw std::runtime_error("store did not open");
    clean_sync_store_temp_dir(c.data.path());
    state_ = opened->state;
    engine::EngineSettings settings;
    settings.events = c.engine_events.sink();
    settings.processor = &engine::process_standard_task;
    settings.client_options.ca_file = c.api.ca_file();
    settings.user_id = std::string(kE2eUser);
    engine_ = engine::spawn_session_engine(rt_, std::move(settings));
    if (!waits_for_token(stop)) {
      engine_->credentials->try_lock().value()->credentials =
          engine::EngineCredentials{std::string(kE2eToken), c.api.base_url()};
      engine_->credentials_changed->notify_waiters();
    }

    std::shared_ptr<DeviceFileTransfer> inner;
    if (c.road == Road::Ble) {
      emulator_ = RecorderEmulator::create(rt_, c.setup.description);
      if (stop == Stop::MidDownload && c.firmware == Firmware::Chunked) {
        emulator_->on_command(
            CommandRule::when("APP&U_CHUNK&" + std::string(kDay) + "&20250131_090000&000002")
                .hanging());
      }
      if (stop == Stop::BetweenUploadAndD) {
        emulator_->on_command(CommandRule::when("APP&D_SESS&").silent());
      }
      sim_.add_peripheral(emulator_);
      platform_ = sim_.platform();
      link_ = rt_.block_on(connect());
      if (!link_) throw std::runtime_error("no link to the emulated recorder");
      inner = std::make_shared<BleFileTransfer>(rt_, link_);
    } else {
      if (!c.volume_laid_out) {
        auto layout = RecorderEmulator::create(rt_, c.setup.description);
        layout->lay_out_usb_volume(c.volume.path());
        c.volume_laid_out = true;
      }
      inner = std::make_shared<UsbFileTransfer>(rt_, c.volume.path());
    }
    transfer_ = std::make_shared<WatchedTransfer>(
        inner, stop, [&c, state = state_](std::string_view dir, std::string_view name) {
          check_delete(c, state, dir, name);
        });
  }

  ~Life() {
    // What the recorder holds now is what the next life finds.
    if (emulator_) {
      auto now = emulator_->state();
      case_.setup.description.files = now.files;
      case_.setup.description.sessions = now.sessions;
    }
  }

  BulkRunContext run_context() {
    BulkRunContext c;
    c.user_id = std::string(kE2eUser);
    c.device_serial = std::string(kE2eSerial);
    c.transfer_source = std::make_shared<OneTransfer>(transfer_);
    c.transport_session = std::make_shared<NoLinkTeardown>();
    c.sync_state = state_;
    c.transfer_kind = case_.road == Road::Ble ? TransferTransport::Ble : TransferTransport::Usb;
    c.recording_key = case_.binding_key();
    c.engine = engine_;
    c.app_data_dir = case_.data.path();
    c.handle = std::make_shared<BulkRunHandle>(c.user_id, c.device_serial, c.transfer_kind);
    c.events = case_.events.sink();
    auto manager = std::make_shared<IdleRecorderManager>(link_);
    c.device_manager = [manager]() -> std::shared_ptr<DeviceManagerAccess> { return manager; };
    return c;
  }

  // Starts a run; it goes on by itself on the life's run time.
  void start_run() { run_ = rt_.spawn(BulkDownloadOrchestrator::run(run_context())); }

  // Waits (real time) until `done` holds; false after `limit`.
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    return rt_.block_on([&]() -> awaitable<bool> {
      const auto until = std::chrono::steady_clock::now() + limit;
      while (!done()) {
        if (std::chrono::steady_clock::now() > until) co_return false;
        co_await runtime::sleep(20ms);
      }
      co_return true;
    });
  }

  bool stopped(Stop stop) {
    switch (stop) {
      case Stop::Never:
        return false;
      case Stop::UploadHeld:
        return case_.api.wait_held(0ms);
      case Stop::AfterDecryption:
        if (waits_for_token(stop)) {
          return !case_.engine_events.named("session_engine:token_needed").empty();
        }
        return transfer_->stopped;
      case Stop::MidDownload:
      case Stop::BetweenUploadAndD:
        if (emulator_) {
          const std::string prefix =
              stop == Stop::MidDownload
                  ? "APP&U_CHUNK&" + std::string(kDay) + "&20250131_090000&000002"
                  : "APP&D_SESS&";
          for (const auto& command : emulator_->commands()) {
            if (command.starts_with(prefix)) return true;
          }
          if (case_.firmware == Firmware::Chunked) return false;
        }
        return transfer_->stopped;
      default:
        return transfer_->stopped;
    }
  }

  // The UI's "session_engine_retry_failed", the credential store holding the binding code.
  std::uint32_t resubmit_failed() {
    SessionEngineState engine_state;
    *engine_state.engine->try_lock().value() = engine_;
    BulkStartSeams seams;
    seams.app_data_dir = [this]() -> std::expected<std::filesystem::path, std::string> {
      return case_.data.path();
    };
    seams.read_binding_code = []()
        -> std::expected<std::optional<std::string>, platform::credentials::CredentialErrorKind> {
      return std::optional<std::string>(kE2eBindingCode);
    };
    auto queued = rt_.block_on(
        retry_failed_recordings(std::string(kE2eUser), state_, engine_state, std::move(seams)));
    EXPECT_TRUE(queued.has_value()) << queued.error().display();
    const std::uint32_t count = queued ? queued->queued : 0;
    retried_ += count;
    return count;
  }

  std::vector<storage::SyncTrackingRecord> rows() {
    std::vector<storage::SyncTrackingRecord> out;
    auto store = state_->storage.try_lock();
    if (!store) return std::vector<storage::SyncTrackingRecord>(1);  // busy: not settled
    for (auto status :
         {storage::SyncStatus::downloading, storage::SyncStatus::download_failed,
          storage::SyncStatus::downloaded, storage::SyncStatus::decrypt_failed,
          storage::SyncStatus::device_delete_pending, storage::SyncStatus::device_delete_failed,
          storage::SyncStatus::session_created, storage::SyncStatus::stopping,
          storage::SyncStatus::upload_pending, storage::SyncStatus::upload_failed,
          storage::SyncStatus::completed}) {
      auto found = (*store)->list_by_status(kE2eUser, status);
      if (found) out.insert(out.end(), found->begin(), found->end());
    }
    return out;
  }

  std::size_t runs_completed() const { return case_.events.named(kCompleteEvent).size(); }

  // Every task handed to this life's engine has its answer, and its completion has had a moment.
  bool engine_quiet() {
    const bool answered = wait_for([&] { return finished_tasks() >= submitted_tasks(); });
    rt_.block_on([]() -> awaitable<void> { co_await runtime::sleep(300ms); });
    return answered;
  }

  std::shared_ptr<QuorvelleSyncState> state() const { return state_; }

  // The chunked road has no device delete between decryption and upload: there the life stops
  // with its sessions handed over to an engine that waits for its token.
  bool waits_for_token(Stop stop) const {
    return stop == Stop::AfterDecryption && case_.firmware == Firmware::Chunked;
  }

  // Whether the recorder still holds the file or session a row names ("<folder>/<name>" or
  // "<day>/sess_<id>.mp3").
  bool holds_recording_of(const storage::SyncTrackingRecord& row) const {
    std::string name = row.device_filename.substr(row.device_filename.rfind('/') + 1);
    if (name.starts_with("sess_") && name.ends_with(".mp3")) name = name.substr(5, name.size() - 9);
    return std::ranges::any_of(left_on_recorder(), [&](const std::string& path) {
      return path.find(name) != std::string::npos;
    });
  }

  // The recordings still on the recorder.
  std::vector<std::string> left_on_recorder() const {
    if (case_.road == Road::Usb) return files_under(case_.volume.path());
    std::vector<std::string> out;
    const auto now = emulator_->state();
    for (const auto& f : now.files) out.push_back(f.directory + "/" + f.name);
    for (const auto& s : now.sessions) out.push_back(s.date + "/" + s.id);
    return out;
  }

 private:
  awaitable<std::shared_ptr<tavio::quorvelle::SyncManager>> connect() {
    auto connected = co_await tavio::quorvelle::ble::WinrtTransport::connect(
        *platform_.gatt, case_.setup.description.id);
    if (!connected) co_return nullptr;
    auto transport = std::make_shared<tavio::quorvelle::ble::BleTransport>(
        tavio::quorvelle::ble::BleTransport::winrt(connected->transport));
    auto manager = tavio::quorvelle::SyncManager::create(transport);
    co_return manager ? *manager : nullptr;
  }

  std::size_t raw_submitted() const {
    return case_.events.named(kFileDownloadedEvent).size() +
           case_.events.named(kFileResubmittedEvent).size();
  }
  std::size_t raw_finished() const {
    return case_.engine_events.named("session_engine:upload_complete").size() +
           case_.engine_events.named("session_engine:task_failed").size();
  }
  std::size_t submitted_tasks() const { return raw_submitted() + retried_ - submitted_before_; }
  std::size_t finished_tasks() const { return raw_finished() - finished_before_; }

  Case& case_;
  std::size_t submitted_before_ = 0;
  std::size_t finished_before_ = 0;
  std::size_t retried_ = 0;  // queued by the retry command
  // First, so that it goes last: the tasks it drops may still hold what the members below share.
  runtime::Runtime rt_{runtime::Runtime::Options{.worker_threads = 2}};
  tavio::platform::ble::sim::SimBle sim_;
  tavio::platform::ble::BlePlatform platform_;
  std::shared_ptr<QuorvelleSyncState> state_;
  std::optional<engine::EngineHandle> engine_;
  std::shared_ptr<RecorderEmulator> emulator_;
  std::shared_ptr<tavio::quorvelle::SyncManager> link_;
  std::shared_ptr<WatchedTransfer> transfer_;
  std::optional<runtime::JoinHandle<void>> run_;
};

// The rows the online session left for the live recordings on this recorder. A USB volume may be
// another recorder's, so a live row is recovered from one only once its recorder's own listing
// showed the file's folder and size: here as a listing over Wi-Fi before the volume would have.
void live_rows(Life& life, const Case& c) {
  auto store = life.state()->storage.lock_blocking();
  for (const auto& recording : c.setup.recordings) {
    if (!recording.live_session) continue;
    const std::string name =
        recording.chunked ? recording.name + ".mp3" : recording.name;  // as streamed live
    const storage::SyncTrackingKey key{std::string(kE2eUser), std::string(kE2eSerial), name};
    ASSERT_TRUE(store->insert_live_recording(key, *recording.live_session).has_value());
    ASSERT_TRUE(store->update_recording_id(key, "rec-" + *recording.live_session).has_value());
    if (c.road != Road::Usb || recording.chunked) continue;
    for (const auto& file : c.setup.description.files) {
      if (file.name != name) continue;
      ASSERT_EQ(store->pin_live_recording_file(key, file.directory,
                                               static_cast<std::int64_t>(file.stored.size())),
                true);
    }
  }
}

// Everything settled: each recording in one server session, each piece answered once, the live
// recordings in their own sessions, the recorder empty, no row and no local copy left. A row
// `may_stay` names is one the program cannot settle from what it was told.
using RowMayStay = std::function<bool(const storage::SyncTrackingRecord&)>;
std::vector<storage::SyncTrackingRecord> rows_left(Life& life, const RowMayStay& may_stay) {
  auto rows = life.rows();
  if (may_stay) std::erase_if(rows, may_stay);
  return rows;
}

void expect_settled(Life& life, Case& c, const RowMayStay& may_stay = {}) {
  const bool settled = life.wait_for([&] {
    auto view = server_view(c);
    std::size_t pieces = 0;
    for (const auto& r : c.setup.recordings) pieces += r.pieces.size();
    return view.answered.size() == pieces && rows_left(life, may_stay).empty();
  });
  EXPECT_TRUE(settled) << "uploads or rows still outstanding";
  const auto view = server_view(c);
  for (const auto& recording : c.setup.recordings) {
    SCOPED_TRACE(recording.name);
    const auto sessions = view.sessions_of.find(recording.name);
    ASSERT_NE(sessions, view.sessions_of.end()) << "never reached the server";
    EXPECT_EQ(sessions->second.size(), 1u) << "its audio is split over sessions";
    if (recording.live_session) {
      EXPECT_EQ(*sessions->second.begin(), *recording.live_session)
          << "the live recording's own session";
    }
    for (std::size_t i = 0; i < recording.pieces.size(); ++i) {
      const auto count = view.answered.find(recording.name + "#" + std::to_string(i));
      EXPECT_EQ(count == view.answered.end() ? 0 : count->second, 1) << "piece " << i;
    }
  }
  EXPECT_TRUE(view.unknown.empty()) << view.unknown.front();
  EXPECT_EQ(life.left_on_recorder(), std::vector<std::string>{});
  for (const auto& row : rows_left(life, may_stay))
    ADD_FAILURE() << "row left: " << row.device_filename << " " << row.status << " ("
                  << row.error_reason.value_or("no reason") << ")";
  for (const auto& serial : {std::string(kE2eSerial), c.rows_serial()}) {
    EXPECT_EQ(files_under(*storage::offline_cache_path(c.data.path(), kE2eUser, serial)),
              std::vector<std::string>{});
    EXPECT_EQ(files_under(*storage::temp_file_path(c.data.path(), kE2eUser, serial)),
              std::vector<std::string>{});
  }
  std::lock_guard lock(c.check_mutex);
  EXPECT_EQ(c.check_failures, std::vector<std::string>{});
}

std::string road_name(Firmware f, Road r) {
  return std::string(f == Firmware::WholeFiles ? "whole files" : "chunked sessions") +
         (r == Road::Ble ? " over Bluetooth LE" : " over USB");
}

TEST(BulkDownloadEndToEndTest, EveryRecordingReachesOneServerSessionAndLeavesTheRecorder) {
  for (auto firmware : {Firmware::WholeFiles, Firmware::Chunked}) {
    for (auto road : {Road::Ble, Road::Usb}) {
      SCOPED_TRACE(road_name(firmware, road));
      Case c(firmware, road);
      Life life(c, Stop::Never);
      live_rows(life, c);
      life.start_run();
      ASSERT_TRUE(life.wait_for([&] { return life.runs_completed() == 1; }));
      expect_settled(life, c);

      const auto done = nlohmann::json::parse(c.events.named(kCompleteEvent).back());
      EXPECT_EQ(done["reason"], "complete");
      EXPECT_EQ(done["downloaded"], c.setup.recordings.size());
      EXPECT_EQ(done["failed"], 0);
      std::string last_bulk_event;
      for (const auto& [name, payload] : c.events.all()) {
        if (name.starts_with("bulk_download:")) last_bulk_event = name;
      }
      EXPECT_EQ(last_bulk_event, kCompleteEvent);

      // Progress comes before each recording's download is reported, in recorder order.
      std::vector<std::string> order;
      std::uint64_t last_completed = 0;
      for (const auto& [name, payload] : c.events.all()) {
        const auto json = nlohmann::json::parse(payload);
        if (name == kProgressEvent) {
          const std::string file = json["currentFileName"];
          const std::uint64_t completed = json["completedFiles"];
          EXPECT_GE(completed, last_completed) << file;
          last_completed = completed;
          if (order.empty() || order.back() != file) order.push_back(file);
        } else if (name == kFileDownloadedEvent) {
          const std::string file = json["deviceFilename"];
          if (file == kLiveWhole) continue;  // a live recording's recovery reports no progress
          ASSERT_FALSE(order.empty());
          EXPECT_EQ(order.back(), file) << "downloaded without its progress first";
        }
      }
      std::vector<std::string> expected;
      for (const auto& r : c.setup.recordings) {
        if (r.name != kLiveWhole)
          expected.push_back(r.chunked ? "sess_" + r.name + ".mp3" : r.name);
      }
      // A USB volume lists its files in the order of its folder; the recovery of a live
      // recording reports progress only where its link does.
      std::erase(order, std::string(kLiveWhole));
      if (firmware == Firmware::WholeFiles && road == Road::Usb) std::ranges::sort(order);
      EXPECT_EQ(order, expected);
    }
  }
}

TEST(BulkDownloadEndToEndTest, AProcessEndAtEachStageLosesNothingAndUploadsNothingTwice) {
  struct StopCase {
    std::string name;
    Firmware firmware;
    Road road;
    Stop stop;
    FakeCloudApi::RequestMatch held{};  // the upload the server holds (Stop::UploadHeld)
  };
  const std::vector<StopCase> cases = {
      {"after the listing", Firmware::WholeFiles, Road::Ble, Stop::AfterListing},
      {"mid-download", Firmware::WholeFiles, Road::Usb, Stop::MidDownload},
      {"after decryption", Firmware::WholeFiles, Road::Ble, Stop::AfterDecryption},
      {"after the recorder's delete", Firmware::WholeFiles, Road::Usb, Stop::AfterDelete},
      {"after the recorder's delete", Firmware::WholeFiles, Road::Ble, Stop::AfterDelete},
      {"upload held by the server",
       Firmware::WholeFiles,
       Road::Usb,
       Stop::UploadHeld,
       {"/upload-audio", ""}},
      {"after the listing", Firmware::Chunked, Road::Usb, Stop::AfterListing},
      {"mid-download", Firmware::Chunked, Road::Ble, Stop::MidDownload},
      {"after decryption", Firmware::Chunked, Road::Usb, Stop::AfterDecryption},
      // The first chunk was answered: the next life goes on in the same session and recording.
      {"a later chunk held by the server",
       Firmware::Chunked,
       Road::Ble,
       Stop::UploadHeld,
       {":transcribe", "chunk-2.mp3"}},
      {"a live recording's later chunk held by the server",
       Firmware::Chunked,
       Road::Usb,
       Stop::UploadHeld,
       {"/rec-live-c:transcribe", "chunk-2.mp3"}},
      {"between upload and D_SESS", Firmware::Chunked, Road::Usb, Stop::BetweenUploadAndD},
      {"between upload and D_SESS", Firmware::Chunked, Road::Ble, Stop::BetweenUploadAndD},
      {"after the recorder's delete", Firmware::Chunked, Road::Usb, Stop::AfterDelete},
  };
  for (const auto& stop_case : cases) {
    SCOPED_TRACE(stop_case.name + ", " + road_name(stop_case.firmware, stop_case.road));
    Case c(stop_case.firmware, stop_case.road);
    if (stop_case.stop == Stop::UploadHeld) c.api.hold(stop_case.held);
    {
      Life first(c, stop_case.stop);
      live_rows(first, c);
      first.start_run();
      ASSERT_TRUE(first.wait_for([&] { return first.stopped(stop_case.stop); }))
          << "the stage was never reached";
      // Uploads under way end with their answer, so that the end falls on the stage itself (a
      // run held at D_SESS goes on with its later sessions meanwhile).
      if (stop_case.stop == Stop::BetweenUploadAndD) {
        EXPECT_TRUE(first.wait_for([&] { return first.runs_completed() == 1; }));
      }
      if (stop_case.stop != Stop::UploadHeld && !first.waits_for_token(stop_case.stop)) {
        EXPECT_TRUE(first.engine_quiet());
      }
    }  // the process ends here
    c.api.drop_held();

    Life second(c, Stop::Never);
    const auto before = second.runs_completed();
    second.start_run();
    ASSERT_TRUE(second.wait_for([&] { return second.runs_completed() == before + 1; }));
    // Whole files that left the recorder wait in the cache for the retry command.
    EXPECT_TRUE(second.engine_quiet());
    second.resubmit_failed();
    EXPECT_TRUE(second.engine_quiet());
    // A retry from the cache cannot tell whether the recorder still holds the file: the next
    // pass, which sees the recorder without it, lets its row go.
    second.start_run();
    ASSERT_TRUE(second.wait_for([&] { return second.runs_completed() == before + 2; }));
    RowMayStay may_stay;
    if (stop_case.road == Road::Usb) {
      // An end between the volume's delete and its row (the stage itself, or any stage a busy
      // machine reaches that late, as a session's completion behind a held upload): whether the
      // volume let the recording go was never written, and a volume's listing does not say
      // whose recorder it is, so what it lacks settles nothing and the row waits, sent. Only
      // such a row of a recording gone from the volume; each upload is checked still.
      const std::string reason(stop_case.firmware == Firmware::WholeFiles
                                   ? storage::kUploadedRecorderCopyUnconfirmed
                                   : kDeleteSessionPending);
      may_stay = [&second, reason](const storage::SyncTrackingRecord& row) {
        return row.status == storage::to_text(storage::SyncStatus::device_delete_failed) &&
               row.error_reason == reason && !second.holds_recording_of(row);
      };
    }
    expect_settled(second, c, may_stay);
  }
}

// A recorder file named as part files once were ("X.part") beside X, both waiting in the cache
// after their uploads failed: neither X's download nor the next pass over the emptied recorder,
// with its clean-up of what ended downloads left, touches the other's copy, and the retry sends
// each once. What ended downloads did leave there goes: the program's own part file, and one of
// the earlier form that no row names.
// The recorder holds only whole files of these names, under the binding code, each a tone of
// its own.
void hold_only(Case& c, const std::vector<std::string>& names) {
  c.setup = RecorderSetup{};
  c.setup.description.binding_code = std::string(kE2eBindingCode);
  int which = 0;
  for (const auto& name : names) {
    const auto& plain = tone(which++);
    c.setup.description.files.push_back(
        {std::string(kWholeDir), name, stored_as(plain, kE2eBindingCode)});
    c.setup.recordings.push_back({name, false, {plain}, std::nullopt});
  }
}

TEST(BulkDownloadEndToEndTest, ARecordingNamedLikeAPartFileKeepsItsCachedCopyBesideItsNamesake) {
  const std::vector<std::string> both = {"REC0001.mp3", "REC0001.mp3.part"};
  for (const auto& order : {both, std::vector<std::string>(both.rbegin(), both.rend())}) {
    SCOPED_TRACE(order.front() + " first");
    Case c(Firmware::WholeFiles, Road::Ble);
    hold_only(c, order);
    const auto cache =
        *storage::offline_cache_path(c.data.path(), kE2eUser, kE2eSerial) / kWholeDir;
    auto cached = [&] {
      auto names = files_under(cache);
      std::ranges::sort(names);
      return names;
    };

    c.api.refuse_uploads(400);
    Life life(c, Stop::Never);
    life.start_run();
    ASSERT_TRUE(life.wait_for([&] { return life.runs_completed() == 1; }));
    EXPECT_TRUE(life.engine_quiet());
    EXPECT_EQ(life.left_on_recorder(), std::vector<std::string>{});
    EXPECT_EQ(cached(), both);

    std::ofstream(part_path_for(cache / "REC0002.mp3")) << "partial";
    std::ofstream(cache / "REC0003.mp3.part") << "partial";
    life.start_run();
    ASSERT_TRUE(life.wait_for([&] { return life.runs_completed() == 2; }));
    EXPECT_EQ(cached(), both);

    c.api.refuse_uploads(std::nullopt);
    EXPECT_EQ(life.resubmit_failed(), 2u);
    EXPECT_TRUE(life.engine_quiet());
    life.start_run();
    ASSERT_TRUE(life.wait_for([&] { return life.runs_completed() == 3; }));
    expect_settled(life, c);
  }
}

// A clinician may name a recording after the patient: no line of the device road at info or
// above (those reach the crash service) holds the name, over either road; over Bluetooth LE also
// through a refused upload, its retry and the next pass.
TEST(BulkDownloadEndToEndTest, ARecordingNamedAfterAPatientIsNamedInNoLineAtInfoOrAbove) {
  const std::string patient = "M\xc3\xbcller Anna 1957-03-02.mp3";
  for (auto road : {Road::Ble, Road::Usb}) {
    SCOPED_TRACE(road_name(Firmware::WholeFiles, road));
    tavio::testing::LogCapture logs;
    Case c(Firmware::WholeFiles, road);
    hold_only(c, {patient, "REC0002.mp3"});
    const bool refuse_first = road == Road::Ble;
    if (refuse_first) c.api.refuse_uploads(400);
    Life life(c, Stop::Never);
    life.start_run();
    ASSERT_TRUE(life.wait_for([&] { return life.runs_completed() == 1; }));
    if (refuse_first) {
      EXPECT_TRUE(life.engine_quiet());
      c.api.refuse_uploads(std::nullopt);
      EXPECT_EQ(life.resubmit_failed(), 2u);
      EXPECT_TRUE(life.engine_quiet());
      life.start_run();
      ASSERT_TRUE(life.wait_for([&] { return life.runs_completed() == 2; }));
    }
    expect_settled(life, c);

    bool redacted_seen = false;
    for (const auto& record : logs.records()) {
      const bool device_road =
          record.target.starts_with("app::quorvelle") || record.target.starts_with("quorvelle");
      if (!device_road || record.level < log::Level::info) continue;
      redacted_seen = redacted_seen || record.message.find("<redacted>.mp3") != std::string::npos;
      for (const char* part : {"M\xc3\xbcller", "Anna", "1957-03-02"}) {
        EXPECT_EQ(record.message.find(part), std::string::npos) << record.message;
        for (const auto& field : record.fields) {
          EXPECT_EQ(field.value.find(part), std::string::npos) << record.message;
        }
      }
    }
    EXPECT_TRUE(redacted_seen) << "the road logs the recording, redacted";
  }
}

}  // namespace
}  // namespace tavio::app::quorvelle::test
