// The chunk timer, and stopping a dictation: final chunk, transcription, delivery, events.

#include <fmt/format.h>

#include "app/dictation/dictation_log.h"
#include "app/dictation/dictation_manager.h"
#include "app/dictation/sounds/dictation_sounds.h"
#include "app/dictation/wav_join.h"
#include "base/quoted_text.h"
#include "runtime/runtime.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace tavio::app::dictation {
namespace {

using boost::asio::awaitable;
using log::Level;
using S = DictationPipelineState;

// The completion line: lengths, never the dictated text.
std::string completion_summary(const DictationResult& result) {
  // Success with the text "hello" and 1800 ms gives "Success (len=5, 1800ms)". The length is in
  // bytes, so accented letters count more than once.
  if (const auto* ok = std::get_if<DictationResult::Success>(&result.value)) {
    return fmt::format("Success (len={}, {}ms)", ok->text.size(), ok->duration_ms);
  }
  // This result carries the dictated text too, so again only its size is printed, next to the
  // quoted reason. The doubled braces come out as single ones.
  if (const auto* failed = std::get_if<DictationResult::InsertionFailed>(&result.value)) {
    return fmt::format("InsertionFailed {{ len: {}, duration_ms: {}, reason: {} }}",
                       failed->text.size(), failed->duration_ms, quoted_text(failed->reason));
  }
  return result.debug_text();
}

}  // namespace

// Loops until the token fires or the state leaves RECORDING. The token is passed by value, so the
// coroutine frame keeps its own copy across suspensions.
awaitable<void> DictationManager::run_chunk_timer(runtime::CancellationToken stop) {
  runtime::Interval ticks(chunk_period_);
  // Takes the first tick without draining anything, so the first chunk is drained on the second
  // tick.
  co_await ticks.tick();
  for (;;) {
    // The stop token is listed first, so index 0 means shutdown and index 1 a tick.
    auto woke = co_await runtime::select_biased(runtime::on(stop), runtime::on(ticks));
    if (woke.index() == 0) {
      TAVIO_DEBUG(kLogTarget, "[Dictation] [ChunkTimer] Shutdown signalled, exiting");
      co_return;
    }
    // Covers a cancel or stop that has changed the state but not yet signalled the token; the
    // recorder's audio then belongs to that path.
    if (pipeline_state() != S::RECORDING) co_return;
    // Awaited in the loop, so chunks are uploaded one at a time. The token is not looked at during
    // an upload, which is why the stop path puts a time limit on its wait.
    co_await chunk_tick();
  }
}

// Drains the recorder, uploads the chunk and records its text in the accumulator. A failure is
// logged and ends this tick only; the timer goes on with the next one.
awaitable<void> DictationManager::chunk_tick() {
  TAVIO_INFO(kLogTarget, "[Dictation] [ChunkTimer] Draining intermediate chunk");
  auto rec = recorder();
  if (!rec) {
    TAVIO_WARN(kLogTarget, "[Dictation] [ChunkTimer] Failed to drain chunk: ChannelClosed");
    co_return;
  }
  auto draining = rec->drain_chunk();
  auto drained = co_await std::move(draining);
  if (!drained) {
    TAVIO_WARN(kLogTarget, "[Dictation] [ChunkTimer] Failed to drain chunk: {}", drained.error());
    co_return;
  }
  // There are two layers here: the expected tells whether draining worked, the optional inside it
  // whether there was any audio.
  if (!*drained) {
    TAVIO_DEBUG(kLogTarget, "[Dictation] [ChunkTimer] No audio to drain");
    co_return;
  }
  DictationAudio audio = std::move(**drained);
  if (audio.duration_ms < kMinChunkMs) {
    TAVIO_DEBUG(kLogTarget, "[Dictation] [ChunkTimer] Chunk too short ({}ms < {}ms), skipping",
                audio.duration_ms, kMinChunkMs);
    co_return;
  }
  if (auto http = services_->http_client(); !http) {
    TAVIO_WARN(kLogTarget, "[Dictation] [ChunkTimer] HTTP client unavailable: {}", http.error());
    co_return;
  }
  std::optional<TranscriptionSettings> settings;
  {
    // The settings are read again for each chunk, so a config change during a long dictation
    // applies from the next chunk on.
    auto config = co_await config_.read();
    settings = transcription_settings(*config);
  }
  if (!settings) {
    TAVIO_WARN(kLogTarget, "[Dictation] [ChunkTimer] Config missing, skipping chunk");
    co_return;
  }
  auto client = transcription_client(*settings);
  if (!client) {
    TAVIO_WARN(kLogTarget, "[Dictation] [ChunkTimer] HTTP client unavailable: {}", client.error());
    co_return;
  }
  auto ids = get_current_dictation_ids();
  std::uint32_t index = 0;
  {
    // The index and the held audio are set under one lock and before the upload, so a stop cannot
    // see a dispatched chunk without its audio. The lock ends before the request, which may take
    // long.
    auto acc = co_await accumulator_.write();
    index = acc->dispatch_chunk();
    // Kept until the text arrives: a failed or unfinished chunk's audio goes out with the stop.
    acc->hold_audio(index, audio);
  }
  log_with_ids(Level::info, ids,
               fmt::format("[Dictation] [ChunkTimer] Transcribing chunk {} ({} bytes, {}ms)", index,
                           audio.wav_bytes.size(), audio.duration_ms));
  transcription::ChunkUpload upload;
  // Moved only now: hold_audio() and the log line above still needed the bytes. The duration and
  // time stamp are read from audio afterwards, which the move of the bytes leaves intact.
  upload.wav = std::move(audio.wav_bytes);
  upload.duration_ms = audio.duration_ms;
  upload.ids = ids;
  upload.produced_at = audio.produced_at;
  upload.chunk_index = index;
  auto request = transcription::transcribe_chunk_with_retry(std::move(*client), std::move(upload),
                                                            kAttempts);
  auto outcome = co_await std::move(request);
  if (!outcome) {
    log_with_ids(Level::warn, ids,
                 fmt::format("[Dictation] [ChunkTimer] Chunk {} transcription failed: {}", index,
                             outcome.error().log_text()));
    auto acc = co_await accumulator_.write();
    // The audio is deliberately not released here, so stop_and_transcribe() finds it among the
    // held pieces and sends it again with the final chunk.
    acc->chunk_failed();
    co_return;
  }
  log_with_ids(Level::info, ids,
               fmt::format("[Dictation] [ChunkTimer] Chunk {} transcribed: {} chars", index,
                           outcome->text.size()));
  auto acc = co_await accumulator_.write();
  // Release and record share one lock. A stop then finds either the chunk's audio or its text;
  // with both, the same words would be transcribed a second time, and with neither they would be
  // missing.
  acc->release_audio(index);
  acc->record_chunk_text(index, std::move(outcome->text));
}

// Moves RECORDING to PROCESSING, stops the recorder, drains the chunk timer, joins leftover audio
// to the final stretch, transcribes it and hands the text to deliver(). A cancel can set IDLE at
// any await, so the state is checked again before text goes out.
awaitable<DictationResult> DictationManager::stop_and_transcribe(shell::AppHandle app) {
  // Read before the state swap, to be compared after it: a different number means that a new
  // dictation began in between and this stop was meant for the earlier one.
  const auto session = session_counter();
  TAVIO_INFO(kLogTarget, "[Dictation] [DictationManager] Stopping native dictation (session {})",
             session);
  auto found = S::RECORDING;
  // On failure the exchange writes the actual state into found. After a cancel that is IDLE, an
  // expected case; the caller gets NoAudio either way.
  if (!state_.compare_exchange_strong(found, S::PROCESSING)) {
    if (found == S::IDLE) {
      TAVIO_WARN(kLogTarget,
                 "[Dictation] [DictationManager] Stop called but pipeline was idle (already "
                 "cancelled?)");
    } else {
      TAVIO_WARN(kLogTarget,
                 "[Dictation] [DictationManager] Stop called but pipeline in unexpected state: {}",
                 static_cast<int>(found));
    }
    co_return DictationResult{DictationResult::NoAudio{}};
  }
  if (const auto now = session_counter(); now != session) {
    TAVIO_WARN(kLogTarget,
               "[Dictation] [DictationManager] Stale stop detected (session {} != current {}), "
               "reverting to RECORDING",
               session, now);
    // The swap has just hit the newer dictation, so RECORDING is put back to let it carry on.
    store_state(S::RECORDING);
    co_return DictationResult{DictationResult::NoAudio{}};
  }
  // Created only after the early returns above, which leave the state to whichever dictation now
  // owns it. It lives until the coroutine ends, across all awaits below.
  auto guard = reset_guard();
  const auto ids = get_current_dictation_ids();

  auto rec = recorder();
  std::expected<DictationAudio, std::string> stopped = std::unexpected(std::string("ChannelClosed"));
  if (rec) {
    auto stopping = rec->stop();
    stopped = co_await std::move(stopping);
  }
  if (!stopped) {
    log_with_ids(Level::error, ids,
                 "[Dictation] [DictationManager] Failed to stop recording: " + stopped.error());
    // rec can be null here, since a missing recorder also ends in this branch. Past it a
    // successful stop proves that rec is set, so the next call needs no test.
    if (rec) {
      auto hiding = rec->stop_visualizer();
      co_await std::move(hiding);
    }
    co_return DictationResult::error("Failed to stop recording: " + stopped.error(),
                                     "DICTATION_STOP_RECORDING_FAILED");
  }
  {
    auto hiding = rec->stop_visualizer();
    co_await std::move(hiding);
  }
  log_with_ids(Level::info, ids,
               fmt::format("[Dictation] [DictationManager] Got audio: {} bytes, {}ms",
                           stopped->wav_bytes.size(), stopped->duration_ms));
  // Copied before stopped is moved from. This is the duration that deliver() reports, even if held
  // pieces later make the uploaded audio longer.
  const std::uint64_t duration_ms = stopped->duration_ms;

  // The chunk timer is drained even for a short final stretch: its texts are still delivered.
  if (auto timer = take_chunk_timer()) {
    // Signals first, then waits: an idle timer ends at once, while one in the middle of an upload
    // gets up to chunk_drain_limit_ to record its text.
    timer->stop.cancel();
    auto joining = timer->handle.join();
    auto ended = co_await runtime::timeout(chunk_drain_limit_, std::move(joining));
    if (!ended) {
      timer->handle.abort();
      // Joined again after the abort, so the task has really ended before the accumulator is read
      // below. Its chunk was not released and is therefore still among the held audio.
      auto aborted = co_await timer->handle.join();
      (void)aborted;
      log_with_ids(Level::warn, ids,
                   fmt::format("[Dictation] [ChunkTimer] Drain timed out after {}s; in-flight "
                               "chunk audio goes with the final chunk",
                               std::chrono::duration_cast<std::chrono::seconds>(chunk_drain_limit_)
                                   .count()));
    }
  }

  std::string accumulated;
  std::uint32_t index = 0;
  std::vector<DictationAudio> pieces;
  {
    // Text, index and held audio are taken under one lock so that they match. If chunks 0 and 2
    // were transcribed and chunk 1 failed, accumulated has the texts of 0 and 2, and pieces has
    // the audio of 1.
    auto acc = co_await accumulator_.write();
    accumulated = acc->accumulated_text();
    index = acc->next_index();
    pieces = acc->take_held_audio();
  }
  log_with_ids(Level::info, ids,
               fmt::format("[Dictation] [DictationManager] Final chunk index={}, "
                           "accumulated_text={} chars",
                           index, accumulated.size()));
  DictationAudio final_audio = std::move(*stopped);
  if (!pieces.empty()) {
    log_with_ids(Level::warn, ids,
                 fmt::format("[Dictation] [DictationManager] {} untranscribed chunk(s) go with the "
                             "final chunk",
                             pieces.size()));
    // The final stretch was recorded last, so it goes behind the held pieces.
    pieces.push_back(std::move(final_audio));
    auto joined = join_wav_pieces(std::move(pieces));
    if (!joined) {
      log_with_ids(Level::error, ids,
                   "[Dictation] [DictationManager] Untranscribed audio lost: " + joined.error());
      // Ends the stop with an error instead of delivering text that silently lacks the held
      // chunks.
      co_return DictationResult::error("Untranscribed audio lost: " + joined.error(),
                                       "DICTATION_AUDIO_JOIN_FAILED");
    }
    final_audio = std::move(*joined);
  }

  // Tested after the join, so a very short last stretch is still uploaded when held pieces make
  // the audio long enough.
  if (final_audio.wav_bytes.empty() || final_audio.duration_ms < kMinFinalMs) {
    log_with_ids(Level::info, ids,
                 "[Dictation] [DictationManager] Audio too short, skipping transcription");
    // Nothing is left to transcribe, but earlier chunks may have produced text. That text is
    // delivered as it stands; only when it is blank too does the stop report NoAudio.
    if (is_blank(accumulated)) co_return DictationResult{DictationResult::NoAudio{}};
    auto delivering = deliver(app, ids, std::move(accumulated), duration_ms);
    co_return co_await std::move(delivering);
  }

  std::optional<TranscriptionSettings> settings;
  std::optional<UserContext> user_context;
  {
    // Settings and user context come from one read lock, so both belong to the same version of the
    // config.
    auto config = co_await config_.read();
    settings = transcription_settings(*config);
    user_context = transcription_user_context(*config);
  }
  if (!settings) {
    co_return DictationResult::error("Transcription not configured", "DICTATION_NOT_CONFIGURED");
  }
  auto client = transcription_client(*settings);
  if (!client) {
    log_with_ids(Level::error, ids,
                 "[Dictation] [DictationManager] Failed to get HTTP client: " + client.error());
    co_return DictationResult::error(client.error(), "DICTATION_HTTP_CLIENT_INIT_FAILED");
  }
  transcription::ChunkUpload upload;
  upload.wav = std::move(final_audio.wav_bytes);
  upload.duration_ms = final_audio.duration_ms;
  if (user_context) {
    upload.last_chunk_context = transcription::LastChunkContext{accumulated, std::move(*user_context)};
  }
  upload.ids = ids;
  upload.produced_at = final_audio.produced_at;
  upload.chunk_index = index;
  auto request = transcription::transcribe_chunk_with_retry(std::move(*client), std::move(upload),
                                                            kAttempts);
  auto outcome = co_await std::move(request);
  if (!outcome) {
    log_with_ids(Level::error, ids,
                 "[Dictation] [DictationManager] Transcription failed: " + outcome.error().log_text());
    // Two wordings of the same failure are passed on: the display text as the message and the log
    // text as the last argument.
    co_return DictationResult::error("Transcription failed: " + outcome.error().display_text(),
                                     std::string(outcome.error().error_code()),
                                     "Transcription failed: " + outcome.error().log_text());
  }
  // The upload may have taken long, and a cancel in that time has set IDLE. Its text must then be
  // neither stored nor pasted.
  if (pipeline_state() != S::PROCESSING) {
    log_with_ids(Level::info, ids,
                 "[Dictation] [DictationManager] Pipeline cancelled during transcription, "
                 "discarding result");
    co_return DictationResult{DictationResult::NoAudio{}};
  }
  log_with_ids(Level::info, ids,
               fmt::format("[Dictation] [DictationManager] Transcription result: {} chars, "
                           "processed: {}",
                           outcome->text.size(),
                           outcome->processed ? fmt::format("Some({})", outcome->processed->size())
                                              : std::string("None")));
  // Prefers the processed text but falls back when it is missing or blank: processed "  " with
  // text "hello" delivers "hello".
  std::string text = (outcome->processed && !is_blank(*outcome->processed))
                         ? std::move(*outcome->processed)
                         : std::move(outcome->text);
  // Audio was sent but no words came back, which is reported apart from NoAudio.
  if (is_blank(text)) co_return DictationResult{DictationResult::EmptyTranscription{}};
  auto delivering = deliver(app, ids, std::move(text), duration_ms);
  co_return co_await std::move(delivering);
}

// Stores the transcript, then inserts it on a blocking thread. The reference parameters live in
// the caller's frame, so the caller has to await this coroutine and must not spawn it detached.
awaitable<DictationResult> DictationManager::deliver(const shell::AppHandle& app,
                                                     const std::optional<DictationIds>& ids,
                                                     std::string text, std::uint64_t duration_ms) {
  // Needed here as well, because the path that delivers only accumulated text arrives without
  // passing the check after the upload.
  if (pipeline_state() != S::PROCESSING) {
    log_with_ids(Level::info, ids,
                 "[Dictation] [DictationManager] Pipeline cancelled during transcription, "
                 "discarding result");
    co_return DictationResult{DictationResult::NoAudio{}};
  }
  // Stored before the insertion is tried, so the transcript can still be fetched when the paste
  // fails.
  store_last_transcript(app, text);
  auto* rt = runtime::Runtime::current();
  if (rt == nullptr) {
    co_return DictationResult{DictationResult::InsertionFailed{
        std::move(text), duration_ms, "Insert task failed: no run time"}};
  }
  // The lambda captures a copy of the text; the original is still needed for the result, whether
  // the insertion works or not.
  auto inserting = rt->spawn_blocking([this, app, text] { return insert_text(app, text); });
  auto inserted = co_await std::move(inserting);
  // The outer error means that the blocking task itself failed. The inner one, tested next, is the
  // reason insert_text() gave.
  if (!inserted) {
    co_return DictationResult{DictationResult::InsertionFailed{
        std::move(text), duration_ms, "Insert task failed: " + inserted.error().to_string()}};
  }
  if (!*inserted) {
    co_return DictationResult{
        DictationResult::InsertionFailed{std::move(text), duration_ms, std::move(inserted->error())}};
  }
  // A pending paste counts as success with the flag set; its final method follows in the
  // "dictation:insertion" event.
  const bool pending = **inserted == InsertionMethod::clipboard_paste_pending;
  co_return DictationResult{DictationResult::Success{std::move(text), duration_ms, pending}};
}

awaitable<DictationResult> DictationManager::stop_with_events(shell::AppHandle app) {
  // A second stop, such as a repeated key press, returns before any event or sound, so listeners
  // do not get a NoAudio result while the first stop is still working.
  if (pipeline_state() == S::PROCESSING) {
    TAVIO_INFO(kLogTarget,
               "[Dictation] stop_with_events called while another stop is already processing — "
               "skipping");
    co_return DictationResult{DictationResult::NoAudio{}};
  }
  // Copied before the stop, because a cancel can clear the current ids while it runs; both events
  // must carry the same ids.
  const auto ids = get_current_dictation_ids();
  std::optional<std::string> dictation_id;
  std::optional<std::string> recording_id;
  if (ids) {
    dictation_id = ids->dictation_id;
    recording_id = ids->dictation_recording_id;
  }
  DictationProcessingPayload processing{dictation_id, recording_id};
  // Emitted before the slow work so that listeners can show progress at once. A failed emit is
  // only logged and does not hold up the stop.
  if (auto emitted = app.emit("dictation:processing", nlohmann::json(processing.serialize()));
      !emitted) {
    TAVIO_ERROR(kLogTarget, "[Dictation] Failed to emit processing event: {}",
                emitted.error().message());
  }
  std::shared_ptr<DictationSounds> sounds;
  {
    std::lock_guard lock(parts_mutex_);
    sounds = sounds_;
  }
  if (sounds) sounds->play(SoundCue::stop);
  auto stopping = stop_and_transcribe(app);
  DictationResult result = co_await std::move(stopping);
  log_with_ids(Level::info, ids, "[Dictation] Native dictation completed: " + completion_summary(result));
  // Only the Error alternative plays the error cue; NoAudio, EmptyTranscription and
  // InsertionFailed end without one.
  if (std::holds_alternative<DictationResult::Error>(result.value) && sounds) {
    sounds->play(SoundCue::error);
  }
  DictationResultPayload payload{result, dictation_id, recording_id};
  if (auto emitted = app.emit("dictation:result", nlohmann::json(payload.serialize())); !emitted) {
    TAVIO_ERROR(kLogTarget, "[Dictation] Failed to emit result event: {}", emitted.error().message());
  }
  // Cleared only after the stop has finished, since insert_text() reads the current ids during
  // delivery.
  clear_current_dictation_ids();
  co_return result;
}

}  // namespace tavio::app::dictation
