// Starting, cancelling and priming a dictation, and the blocking desktop steps around it.

#include <fmt/format.h>

#include <chrono>

#include "app/dictation/dictation_log.h"
#include "app/dictation/dictation_manager.h"
#include "app/dictation/dictation_state.h"
#include "app/dictation/sounds/dictation_sounds.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::app::dictation {
namespace {

using boost::asio::awaitable;
using log::Level;

// Takes the client by value so that the coroutine frame owns it. start() spawns this detached and
// leaves the scope of its own client at once, so a reference would dangle at the first suspension.
awaitable<void> warm_up(transcription::DictationTranscriptionClient client) {
  co_await client.warm_up();
}

}  // namespace

// True for empty text and for text that trims to nothing, such as two spaces. The stop path uses
// it to tell "nothing was said" from text worth delivering.
bool is_blank(std::string_view text) { return utf8::trim(text).empty(); }

// Makes blocking desktop calls, so start() runs it through spawn_blocking. Whatever it finds,
// including nothing, replaces the stored target that insert_text() reads later.
void DictationManager::capture_target_app(const shell::AppHandle& app) {
  std::shared_ptr<DictationDesktop> desktop;
  {
    // The lock covers only the copy of the pointer. The shared_ptr keeps the desktop alive during
    // the query, and parts_mutex_ is not held across a slow call.
    std::lock_guard lock(parts_mutex_);
    desktop = desktop_;
  }
  std::optional<CapturedTarget> target;
  if (desktop) target = desktop->foreground_target();
  // Tavio itself must not become the paste target. A target whose executable name could not be
  // read passes this test and is kept.
  if (target && target->executable_name && is_own_executable(*target->executable_name)) {
    target.reset();
  }
  if (target) {
    TAVIO_INFO(kLogTarget, "[Dictation] [target_app] captured target: {}",
               target_log_form(*target));
  } else {
    TAVIO_WARN(kLogTarget,
               "[Dictation] [target_app] no_target_at_capture — frontmost is Tavio or unavailable; "
               "paste will fall through to clipboard");
  }
  auto state = app.try_state<DictationTargetState>();
  if (!state) {
    TAVIO_WARN(kLogTarget,
               "[Dictation] [target_app] DictationTargetState not registered; target not stored");
    return;
  }
  state->set(std::move(target));
}

// Called from deliver() on a blocking thread. An error means that no insertion method was reached;
// a returned method may still be a pending paste, whose outcome arrives through the settled
// callback.
std::expected<InsertionMethod, std::string> DictationManager::insert_text(
    const shell::AppHandle& app, const std::string& text) {
  constexpr std::string_view kInsertion = "app::dictation::text_insertion";
  TAVIO_INFO(kInsertion, "[Dictation] [text_insertion] Inserting {} chars into external app",
             text.size());
  const auto started = std::chrono::steady_clock::now();
  std::shared_ptr<DictationDesktop> desktop;
  {
    std::lock_guard lock(parts_mutex_);
    desktop = desktop_;
  }
  if (!desktop) return std::unexpected(std::string("No desktop to insert the text into"));
  std::optional<CapturedTarget> target;
  // An unregistered state and an empty one both leave target without a value, and the desktop is
  // still asked to insert.
  if (auto state = app.try_state<DictationTargetState>()) target = state->get();
  // The outcome of a paste the target takes late: the same dictation's ids, whenever it comes.
  const auto ids = get_current_dictation_ids();
  // Captures copies of app and ids because it can run after this function has returned and after
  // the current ids were cleared or replaced.
  auto settled = [app, ids, kInsertion](InsertionMethod method) {
    TAVIO_INFO(kInsertion, "[Dictation] [text_insertion] Settled via {}",
               insertion_method_name(method));
    nlohmann::json payload = {{"method", insertion_method_name(method)}};
    // Without ids the two keys are left out of the payload instead of being sent as null.
    if (ids) {
      payload["dictationId"] = ids->dictation_id;
      payload["dictationRecordingId"] = ids->dictation_recording_id;
    }
    if (auto emitted = app.emit("dictation:insertion", std::move(payload)); !emitted) {
      TAVIO_ERROR(kInsertion, "[Dictation] Failed to emit insertion event: {}",
                  emitted.error().message());
    }
  };
  auto method = desktop->insert_text(target, text, std::move(settled));
  if (!method) return std::unexpected(std::move(method.error()));
  // Microseconds divided by 1000.0 keep the fraction: 12345 µs is logged as 12.3ms, where a cast
  // to milliseconds would give 12.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
  TAVIO_INFO(kInsertion, "[Dictation] [text_insertion] Completed via {} in {:.1f}ms",
             insertion_method_name(*method), static_cast<double>(micros) / 1000.0);
  return method;
}

// Claims the pipeline, captures the target, starts the recorder and then the chunk timer, all
// while holding the gate. A cancel that arrives meanwhile waits for the gate and then undoes a
// start that is complete, not half done.
awaitable<std::expected<DictationIds, std::string>> DictationManager::start(shell::AppHandle app) {
  TAVIO_INFO(kLogTarget, "[Dictation] [DictationManager] Starting native dictation");
  // A cancel still cleaning up finishes first, so it cannot stop this dictation's recorder.
  auto gate = co_await start_cancel_gate_.lock();
  // Only one caller can move IDLE to RECORDING. From here on, an early return has to store IDLE
  // again, or each later start would be rejected as busy.
  if (!compare_and_swap_state(DictationPipelineState::IDLE, DictationPipelineState::RECORDING)) {
    TAVIO_WARN(kLogTarget,
               "[Dictation] [DictationManager] Pipeline busy (state={}), rejecting start",
               static_cast<int>(pipeline_state()));
    co_return std::unexpected(
        std::string("Dictation pipeline busy - previous dictation still processing"));
  }

  // Drops the previous dictation's target first, so that a capture task that fails leaves no
  // target instead of an old one.
  if (auto state = app.try_state<DictationTargetState>()) state->set(std::nullopt);
  if (auto* rt = runtime::Runtime::current()) {
    auto capture = rt->spawn_blocking([this, app] { capture_target_app(app); });
    auto captured = co_await std::move(capture);
    if (!captured) {
      TAVIO_WARN(kLogTarget,
                 "[Dictation] [DictationManager] target_app capture task failed: {} — paste will "
                 "fall through to clipboard",
                 captured.error().to_string());
    }
  }

  const auto session = next_session();
  TAVIO_DEBUG(kLogTarget, "[Dictation] [DictationManager] New session ID: {}", session);
  DictationIds ids{random_uuid_v4(), random_uuid_v4()};
  set_current_dictation_ids(ids);

  std::optional<TranscriptionSettings> settings;
  {
    // The block ends the config read lock before the recorder is started, so a config writer does
    // not wait for the audio device.
    auto config = co_await config_.read();
    settings = transcription_settings(*config);
  }
  if (!settings) {
    store_state(DictationPipelineState::IDLE);
    co_return std::unexpected(
        std::string("Dictation not configured - missing transcription settings"));
  }

  // The warm-up is optional: start() does not wait for it, and a missing client or run time is
  // passed over here.
  if (auto client = transcription_client(*settings)) {
    if (auto rt = services_->runtime())
      (*rt)->spawn_detached(warm_up(std::move(*client)), "dictation-warm-up");
  }

  auto rec = recorder();
  // This error stands when there is no recorder, giving "Failed to start recording:
  // ChannelClosed". It also means that a successful start implies rec is set, which the visualizer
  // call below relies on.
  std::expected<void, std::string> started = std::unexpected(std::string("ChannelClosed"));
  if (rec) {
    // Registered before start() so that a device lost while starting is reported too. The captured
    // ids tie the report to this dictation, however late it comes.
    rec->on_device_lost([this, app, ids](const std::string& reason) {
      auto rt = services_->runtime();
      if (!rt) return;
      (*rt)->spawn_detached(end_after_device_loss(app, ids, reason), "dictation-device-lost");
    });
    auto starting = rec->start();
    started = co_await std::move(starting);
  }
  if (!started) {
    store_state(DictationPipelineState::IDLE);
    co_return std::unexpected("Failed to start recording: " + started.error());
  }
  {
    auto showing = rec->start_visualizer(app);
    co_await std::move(showing);
  }

  // The old timer goes before the accumulator is reset. In the other order, a tick still in flight
  // could put the previous dictation's text into the new one.
  co_await abort_chunk_timer();
  {
    auto acc = co_await accumulator_.write();
    acc->reset();
  }
  runtime::CancellationToken stop;
  // The body and start_chunk_timer() get the same token, so that a stop can end the loop through
  // the timer's stored token.
  std::function<awaitable<void>()> body = [this, stop]() { return run_chunk_timer(stop); };
  co_await start_chunk_timer(std::move(body), stop);

  log_with_ids(Level::info, ids,
               "[Dictation] [DictationManager] Native dictation recording started");
  co_return ids;
}

awaitable<std::expected<void, std::string>> DictationManager::cancel() {
  auto ids = get_current_dictation_ids();
  log_with_ids(Level::info, ids, "[Dictation] [DictationManager] Cancelling native dictation");
  // Set before waiting for the gate, so that a stop in progress sees the change at its next state
  // check and discards its text, and the chunk timer ends at its next tick.
  state_.exchange(DictationPipelineState::IDLE);
  auto gate = co_await start_cancel_gate_.lock();
  auto done = co_await cancel_steps(ids);
  co_return done;
}

awaitable<std::expected<void, std::string>> DictationManager::cancel_own(DictationIds own) {
  // Under the gate no start can replace the ids between the check and the cancel.
  auto gate = co_await start_cancel_gate_.lock();
  auto ids = get_current_dictation_ids();
  // If the ids are gone or belong to a newer dictation, there is nothing of the caller's left to
  // cancel, and that counts as success.
  if (!ids || ids->dictation_id != own.dictation_id) {
    TAVIO_INFO(kLogTarget,
               "[Dictation] Audio prime: its recording has already ended, nothing to cancel");
    co_return std::expected<void, std::string>{};
  }
  log_with_ids(Level::info, ids, "[Dictation] [DictationManager] Cancelling native dictation");
  state_.exchange(DictationPipelineState::IDLE);
  auto done = co_await cancel_steps(ids);
  co_return done;
}

// The clean-up shared by both cancels and the device loss. The caller must already hold the gate
// and have set the state to IDLE.
awaitable<std::expected<void, std::string>> DictationManager::cancel_steps(
    std::optional<DictationIds> ids) {
  (void)ids;
  // Stopped first, so that no tick drains the recorder or writes to the accumulator while both are
  // being cleared.
  co_await abort_chunk_timer();
  auto rec = recorder();
  if (rec) {
    auto hiding = rec->stop_visualizer();
    co_await std::move(hiding);
  }
  {
    auto acc = co_await accumulator_.write();
    acc->reset();
  }
  std::expected<void, std::string> cancelled = std::unexpected(std::string("ChannelClosed"));
  if (rec) {
    auto cancelling = rec->cancel();
    cancelled = co_await std::move(cancelling);
  }
  if (!cancelled) co_return std::unexpected("Failed to cancel recording: " + cancelled.error());
  // Reached only when the recorder has cancelled; after an error the ids are still set, which is
  // why end_after_device_loss() clears them itself.
  clear_current_dictation_ids();
  co_return std::expected<void, std::string>{};
}

// Runs detached from the recorder's callback, so it takes its arguments by value: the callback's
// reason is a reference that may be gone before the gate is free.
awaitable<void> DictationManager::end_after_device_loss(shell::AppHandle app, DictationIds lost,
                                                        std::string reason) {
  // Under the gate no start can replace the ids between the check and the clean-up.
  auto gate = co_await start_cancel_gate_.lock();
  auto ids = get_current_dictation_ids();
  // The ids are compared first, so the state of another dictation is not touched. If a stop has
  // already moved to PROCESSING, the swap fails and that stop reports the outcome alone.
  if (!ids || ids->dictation_id != lost.dictation_id ||
      !compare_and_swap_state(DictationPipelineState::RECORDING, DictationPipelineState::IDLE)) {
    TAVIO_INFO(kLogTarget,
               "[Dictation] [DictationManager] Microphone lost after its dictation had ended");
    co_return;
  }
  log_with_ids(Level::warn, ids,
               "[Dictation] [DictationManager] Microphone lost, ending the dictation: " + reason);
  // Calls the steps directly, since cancel() would wait for the gate held here. A failed clean-up
  // is logged, and the user is still told about the loss.
  if (auto cleaned = co_await cancel_steps(ids); !cleaned) {
    TAVIO_WARN(kLogTarget, "[Dictation] [DictationManager] {}", cleaned.error());
    clear_current_dictation_ids();
  }
  const std::string message = "[Dictation] The microphone was lost: " + reason;
  (void)app.emit(
      "ERROR", nlohmann::json{{"message", message}, {"error_code", std::string(kDeviceLostCode)}});
  std::shared_ptr<DictationSounds> sounds;
  {
    std::lock_guard lock(parts_mutex_);
    sounds = sounds_;
  }
  if (sounds) sounds->play(SoundCue::error);
  // ids is a local copy, so the result still names the lost dictation after the current ids have
  // been cleared.
  DictationResultPayload payload{DictationResult::error(message, std::string(kDeviceLostCode)),
                                 ids->dictation_id, ids->dictation_recording_id};
  (void)app.emit("dictation:result", nlohmann::json(payload.serialize()));
}

void spawn_audio_prime(std::shared_ptr<DictationManager> manager, shell::AppHandle app) {
  // Fetched before manager is moved into the coroutine, which then keeps the manager alive for as
  // long as the prime runs.
  auto rt = manager->services().runtime();
  if (!rt) {
    TAVIO_WARN(kLogTarget, "[Dictation] Audio prime skipped — runtime unavailable: {}", rt.error());
    return;
  }
  (*rt)->spawn_detached(prime_dictation_audio(std::move(manager), std::move(app)),
                        "dictation-audio-prime");
}

// Runs a real start and cancels it 1200 ms later, without ever transcribing. A start that fails,
// for instance because the pipeline is busy, just skips the prime.
awaitable<void> prime_dictation_audio(std::shared_ptr<DictationManager> manager,
                                      shell::AppHandle app) {
  TAVIO_INFO(kLogTarget, "[Dictation] Audio prime: starting throwaway recording");
  auto starting = manager->start(app);
  auto started = co_await std::move(starting);
  if (!started) {
    TAVIO_WARN(kLogTarget, "[Dictation] Audio prime skipped — start failed: {}", started.error());
    co_return;
  }
  co_await runtime::sleep(std::chrono::milliseconds(1200));
  // Passing the prime's own ids protects a dictation that the user began during the sleep: its id
  // differs, so it keeps recording.
  auto cancelling = manager->cancel_own(std::move(*started));
  auto cancelled = co_await std::move(cancelling);
  if (cancelled) {
    TAVIO_INFO(kLogTarget, "[Dictation] Audio prime complete");
  } else {
    TAVIO_WARN(kLogTarget, "[Dictation] Audio prime cancel failed: {}", cancelled.error());
  }
}

}  // namespace tavio::app::dictation
