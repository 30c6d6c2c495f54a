#pragma once
// The dictation manager's process-wide state: the pipeline state (the one guard against two
// dictations at once), the session counter, the current dictation ids, the configuration, the
// transcript accumulator and the chunk-timer slot. Exactly one exists per process; it is
// reached through the dictation commands and, later, the hot-key paths.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "app/audio/transcription/transcription_client.h"
#include "app/dictation/desktop/dictation_desktop.h"
#include "app/dictation/dictation_config.h"
#include "app/dictation/dictation_recorder.h"
#include "app/dictation/dictation_result.h"
#include "app/dictation/dictation_services.h"
#include "app/dictation/transcript_accumulator.h"
#include "runtime/async_mutex.h"
#include "runtime/async_rwlock.h"
#include "runtime/cancellation_token.h"
#include "runtime/clock.h"
#include "runtime/join_handle.h"
#include "shell/app_handle.h"

namespace tavio::app::dictation {

class DictationSounds;

enum class DictationPipelineState : std::uint8_t { IDLE = 0, RECORDING = 1, PROCESSING = 2 };

using DictationIds = transcription::DictationIds;

class DictationManager {
 public:
  explicit DictationManager(std::shared_ptr<DictationServices> services);
  DictationManager(const DictationManager&) = delete;
  DictationManager& operator=(const DictationManager&) = delete;

  DictationServices& services() { return *services_; }

  // Pipeline state. Sequentially consistent, so exactly one start claims IDLE and exactly
  // one stop claims RECORDING.
  DictationPipelineState pipeline_state() const { return state_.load(); }
  bool compare_and_swap_state(DictationPipelineState from, DictationPipelineState to);
  void store_state(DictationPipelineState state) { state_.store(state); }

  // DICTATION_SESSION_COUNTER: only grows.
  std::uint64_t next_session() { return ++session_counter_; }
  std::uint64_t session_counter() const { return session_counter_.load(); }

  // Held by a stop while it processes: dropping it moves PROCESSING back to IDLE, and leaves
  // any other state (a cancel or a new start that came meanwhile) alone.
  class ResetGuard {
   public:
    explicit ResetGuard(DictationManager& manager) : manager_(&manager) {}
    ResetGuard(ResetGuard&& other) noexcept : manager_(std::exchange(other.manager_, nullptr)) {}
    ResetGuard& operator=(ResetGuard&&) = delete;
    ~ResetGuard();

   private:
    DictationManager* manager_;
  };
  ResetGuard reset_guard() { return ResetGuard(*this); }

  void set_current_dictation_ids(DictationIds ids);
  void clear_current_dictation_ids();
  std::optional<DictationIds> get_current_dictation_ids() const;

  // DICTATION_CONFIG: readers hold it only while copying.
  runtime::AsyncRwLock<DictationConfig>& config() { return config_; }
  // Logs the update (host, languages, whether a user context is there; never the token or
  // the context), then replaces the whole stored configuration. The caller holds the write lock.
  static void set_dictation_config(DictationConfig& stored, DictationConfig next);
  // The configuration command: checks the base URL, then replaces the configuration under
  // the write lock. On a refusal nothing is stored.
  boost::asio::awaitable<std::expected<void, std::string>> apply_config(DictationConfig next);
  // Both the base URL and the token are set.
  boost::asio::awaitable<bool> is_configured();

  // TRANSCRIPT_ACCUMULATOR.
  runtime::AsyncRwLock<TranscriptAccumulator>& accumulator() { return accumulator_; }

  // CHUNK_TIMER_HANDLE: the running chunk timer and its own stop signal, so a signal meant for
  // one timer can never end the next dictation's.
  struct ChunkTimer {
    runtime::JoinHandle<void> handle;
    runtime::CancellationToken stop;
  };
  std::optional<ChunkTimer> take_chunk_timer();
  std::optional<runtime::JoinHandle<void>> take_chunk_timer_handle();
  // Ends a registered chunk-timer task and waits for its end; at once when there is none.
  boost::asio::awaitable<void> abort_chunk_timer();
  // Ends any registered timer, spawns `run_chunk_timer` on the current run time and registers
  // its handle (a handle still registered then is released without stopping its task).
  boost::asio::awaitable<void> start_chunk_timer(
      std::function<boost::asio::awaitable<void>()> run_chunk_timer,
      runtime::CancellationToken stop = {});
  // The chunk timer's body: every 45 s it drains the audio gathered so far and transcribes it.
  boost::asio::awaitable<void> run_chunk_timer(runtime::CancellationToken stop);
  // How long a stop waits for a chunk still being transcribed: the transcription client's worst
  // case (three attempts at the request time limit, with their back-off).
  void set_chunk_drain_limit(runtime::Duration limit) { chunk_drain_limit_ = limit; }
  void set_chunk_period(runtime::Duration period) { chunk_period_ = period; }

  // One dictation. start: claims the pipeline, captures the target, starts the recorder, the
  // visualiser and the chunk timer; the new ids or the refusal text.
  boost::asio::awaitable<std::expected<DictationIds, std::string>> start(shell::AppHandle app);
  // Stops the recorder, transcribes the last stretch and inserts the text.
  boost::asio::awaitable<DictationResult> stop_and_transcribe(shell::AppHandle app);
  // The stop with its events ("dictation:processing", "dictation:result") and cues.
  boost::asio::awaitable<DictationResult> stop_with_events(shell::AppHandle app);
  // Abandons the dictation: nothing is transcribed or inserted.
  boost::asio::awaitable<std::expected<void, std::string>> cancel();
  // The same, but only while the dictation with `own` ids is the current one (the audio prime).
  boost::asio::awaitable<std::expected<void, std::string>> cancel_own(DictationIds own);

  // Blocking (blocking pool): the foreground application into DictationTargetState, and the
  // text into the captured application.
  void capture_target_app(const shell::AppHandle& app);
  // A paste still pending when it answers tells its outcome later, in "dictation:insertion".
  std::expected<InsertionMethod, std::string> insert_text(const shell::AppHandle& app,
                                                          const std::string& text);

  void set_desktop(std::shared_ptr<DictationDesktop> desktop);
  // Dictation was switched on: the desktop follows the focus from now on.
  void follow_focus();
  // The program ends: what dictation left on the clipboard outlives it (bounded, blocking).
  void hand_over_clipboard_at_exit();
  void set_sounds(std::shared_ptr<DictationSounds> sounds);

  // The dictation capture of the audio recorder plugin, once joined.
  void set_recorder(std::shared_ptr<DictationRecorder> recorder);
  std::shared_ptr<DictationRecorder> recorder() const;

  // The transcription client for one request from the settings read at that moment, sharing
  // the one HTTP client; the shared client's build error when it could not be built.
  std::expected<transcription::DictationTranscriptionClient, std::string> transcription_client(
      const TranscriptionSettings& settings);

  // LastTranscriptState, when the application registers it.
  static void store_last_transcript(const shell::AppHandle& app, const std::string& text);

  // Chunks of 45 s; shorter ones are not sent; every request gets three attempts.
  static constexpr std::chrono::seconds kChunkPeriod{45};
  static constexpr std::uint64_t kMinChunkMs = 500;
  static constexpr std::uint64_t kMinFinalMs = 100;
  static constexpr std::uint32_t kAttempts = 3;
  // The error code of a dictation whose microphone went away.
  static constexpr std::string_view kDeviceLostCode = "AUDIO_DEVICE_LOST";

 private:
  std::shared_ptr<DictationServices> services_;
  std::atomic<DictationPipelineState> state_{DictationPipelineState::IDLE};
  std::atomic<std::uint64_t> session_counter_{0};
  mutable std::shared_mutex ids_mutex_;
  std::optional<DictationIds> ids_;
  runtime::AsyncRwLock<DictationConfig> config_;
  runtime::AsyncRwLock<TranscriptAccumulator> accumulator_;
  std::mutex chunk_timer_mutex_;
  std::optional<ChunkTimer> chunk_timer_;
  runtime::Duration chunk_drain_limit_ = std::chrono::milliseconds(92'000);
  runtime::Duration chunk_period_ = kChunkPeriod;
  // Held by a start for its whole run and by a cancel from its first wait: a start never
  // interleaves with a cancel's clean-up.
  runtime::AsyncMutex<> start_cancel_gate_;
  boost::asio::awaitable<void> chunk_tick();
  boost::asio::awaitable<std::expected<void, std::string>> cancel_steps(
      std::optional<DictationIds> ids);
  // The dictation `lost` ends with an error outcome ("ERROR", the error cue and an error
  // "dictation:result") once its microphone went away; nothing when it had ended already.
  boost::asio::awaitable<void> end_after_device_loss(shell::AppHandle app, DictationIds lost,
                                                     std::string reason);
  boost::asio::awaitable<DictationResult> deliver(const shell::AppHandle& app,
                                                  const std::optional<DictationIds>& ids,
                                                  std::string text, std::uint64_t duration_ms);
  mutable std::mutex parts_mutex_;
  std::shared_ptr<DictationDesktop> desktop_;
  std::shared_ptr<DictationSounds> sounds_;
  mutable std::mutex recorder_mutex_;
  std::shared_ptr<DictationRecorder> recorder_;
};

}  // namespace tavio::app::dictation

namespace tavio::app::dictation {

// Spawns the throwaway recording that primes the audio path (start, 1.2 s, cancel of that same
// dictation) on the dictation run time.
void spawn_audio_prime(std::shared_ptr<DictationManager> manager, shell::AppHandle app);
boost::asio::awaitable<void> prime_dictation_audio(std::shared_ptr<DictationManager> manager,
                                                   shell::AppHandle app);

// Whether the text is empty after trimming Unicode white space.
bool is_blank(std::string_view text);

}  // namespace tavio::app::dictation
