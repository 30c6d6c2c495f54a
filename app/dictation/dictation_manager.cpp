#include "app/dictation/dictation_manager.h"

#include <fmt/format.h>

#include "app/dictation/dictation_state.h"
#include "base/log.h"
#include "base/quoted_text.h"
#include "runtime/runtime.h"

namespace tavio::app::dictation {
namespace {

using boost::asio::awaitable;
constexpr std::string_view kDictationManagerTarget = "app::dictation";

}  // namespace

DictationManager::DictationManager(std::shared_ptr<DictationServices> services)
    : services_(std::move(services)) {}

bool DictationManager::compare_and_swap_state(DictationPipelineState from,
                                              DictationPipelineState to) {
  return state_.compare_exchange_strong(from, to);
}

DictationManager::ResetGuard::~ResetGuard() {
  if (!manager_) return;
  auto expected = DictationPipelineState::PROCESSING;
  if (manager_->state_.compare_exchange_strong(expected, DictationPipelineState::IDLE)) {
    TAVIO_DEBUG(kDictationManagerTarget,
                "[Dictation] [DictationManager] Pipeline state reset to IDLE (ResetGuard dropped)");
  } else {
    TAVIO_DEBUG(kDictationManagerTarget,
                "[Dictation] [DictationManager] ResetGuard skipped reset (state={}, expected "
                "PROCESSING)",
                static_cast<int>(expected));
  }
}

void DictationManager::set_current_dictation_ids(DictationIds ids) {
  std::unique_lock lock(ids_mutex_);
  ids_ = std::move(ids);
}

void DictationManager::clear_current_dictation_ids() {
  std::unique_lock lock(ids_mutex_);
  ids_.reset();
}

std::optional<DictationIds> DictationManager::get_current_dictation_ids() const {
  std::shared_lock lock(ids_mutex_);
  return ids_;
}

void DictationManager::set_dictation_config(DictationConfig& stored, DictationConfig next) {
  TAVIO_INFO(kDictationManagerTarget,
             "[Dictation] [DictationManager] Config updated: transcription_base_url={}, "
             "languages={}, has_user_context={}",
             logged_host(next.transcription_base_url), quoted_list(next.languages),
             next.user_context.has_value());
  stored = std::move(next);
}

awaitable<std::expected<void, std::string>> DictationManager::apply_config(DictationConfig next) {
  if (auto refusal = validate_transcription_base_url(next)) co_return std::unexpected(*refusal);
  auto guard = co_await config_.write();
  set_dictation_config(*guard, std::move(next));
  co_return std::expected<void, std::string>{};
}

awaitable<bool> DictationManager::is_configured() {
  auto guard = co_await config_.read();
  co_return guard->transcription_base_url.has_value() && guard->auth_token.has_value();
}

std::optional<DictationManager::ChunkTimer> DictationManager::take_chunk_timer() {
  std::lock_guard lock(chunk_timer_mutex_);
  return std::exchange(chunk_timer_, std::nullopt);
}

std::optional<runtime::JoinHandle<void>> DictationManager::take_chunk_timer_handle() {
  auto timer = take_chunk_timer();
  if (!timer) return std::nullopt;
  return std::move(timer->handle);
}

awaitable<void> DictationManager::abort_chunk_timer() {
  auto handle = take_chunk_timer_handle();
  if (!handle) co_return;
  handle->abort();
  // Whether it finished, was aborted or failed does not matter: only that it has ended.
  auto ended = co_await handle->join();
  (void)ended;
}

awaitable<void> DictationManager::start_chunk_timer(
    std::function<awaitable<void>()> run_chunk_timer, runtime::CancellationToken stop) {
  co_await abort_chunk_timer();
  auto* rt = runtime::Runtime::current();
  if (rt == nullptr) {
    TAVIO_ERROR(kDictationManagerTarget,
                "[Dictation] [ChunkTimer] No run time to start the chunk timer on");
    co_return;
  }
  auto handle = rt->spawn(std::move(run_chunk_timer));
  std::lock_guard lock(chunk_timer_mutex_);
  chunk_timer_ = ChunkTimer{std::move(handle), std::move(stop)};
}

void DictationManager::set_desktop(std::shared_ptr<DictationDesktop> desktop) {
  std::lock_guard lock(parts_mutex_);
  desktop_ = std::move(desktop);
}

void DictationManager::follow_focus() {
  std::shared_ptr<DictationDesktop> desktop;
  {
    std::lock_guard lock(parts_mutex_);
    desktop = desktop_;
  }
  if (desktop) desktop->follow_focus();
}

void DictationManager::hand_over_clipboard_at_exit() {
  std::shared_ptr<DictationDesktop> desktop;
  {
    std::lock_guard lock(parts_mutex_);
    desktop = desktop_;
  }
  if (desktop) desktop->hand_over_clipboard_at_exit();
}

void DictationManager::set_sounds(std::shared_ptr<DictationSounds> sounds) {
  std::lock_guard lock(parts_mutex_);
  sounds_ = std::move(sounds);
}

void DictationManager::set_recorder(std::shared_ptr<DictationRecorder> recorder) {
  std::lock_guard lock(recorder_mutex_);
  recorder_ = std::move(recorder);
}

std::shared_ptr<DictationRecorder> DictationManager::recorder() const {
  std::lock_guard lock(recorder_mutex_);
  return recorder_;
}

std::expected<transcription::DictationTranscriptionClient, std::string>
DictationManager::transcription_client(const TranscriptionSettings& settings) {
  auto http = services_->http_client();
  if (!http) return std::unexpected(http.error());
  return transcription::DictationTranscriptionClient(settings.base_url, settings.auth_token,
                                                     settings.languages, settings.country,
                                                     std::move(*http));
}

void DictationManager::store_last_transcript(const shell::AppHandle& app, const std::string& text) {
  auto state = app.try_state<LastTranscriptState>();
  if (!state) return;
  state->set(text);
}

}  // namespace tavio::app::dictation
