#pragma once
// A dictation for the hot-key threads' tests: records what they ask for, answers as told.

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/hotkey/hotkey_dictation.h"

namespace tavio::app::hotkey {

class FakeHotkeyDictation final : public HotkeyDictation {
 public:
  std::uint8_t pipeline_state() override { return state; }
  bool widget_content_ready() override { return ready; }
  std::expected<void, std::string> runtime() override {
    if (runtime_error) return std::unexpected(*runtime_error);
    return {};
  }
  std::expected<DictationIds, std::string> start_and_wait() override {
    record("start");
    if (start_error) return std::unexpected(*start_error);
    state = kPipelineRecording;
    return DictationIds{"d1", "r1"};
  }
  void spawn_stop() override { record("stop"); }
  void spawn_cancel() override { record("cancel"); }
  std::optional<DictationIds> current_ids() override { return ids; }
  void play(SoundCue cue) override {
    record(cue == SoundCue::start ? "cue:start" : cue == SoundCue::stop ? "cue:stop" : "cue:error");
  }
  void show_widget() override { record("widget"); }
  std::expected<void, std::string> emit(std::string_view event, nlohmann::json payload) override {
    record(std::string(event) + " " + payload.dump());
    return {};
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Waits until `count` calls were made.
  bool wait_calls(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
  }

  std::atomic<std::uint8_t> state{kPipelineIdle};
  std::atomic<bool> ready{true};
  std::optional<std::string> runtime_error;
  std::optional<std::string> start_error;
  std::optional<DictationIds> ids;

 private:
  void record(std::string call) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
};

}  // namespace tavio::app::hotkey
