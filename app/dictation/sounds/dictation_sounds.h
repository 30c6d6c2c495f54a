#pragma once
// The dictation cues. Any thread drops a cue into an unbounded channel and returns at once;
// one thread, "dictation-audio", started on the first init() or play(), plays them on the
// default output opened once: a new cue cuts off the one still sounding, so cues are never
// mixed. No failure reaches the caller; each ends in a log line.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/ipc/dictation_commands.h"
#include "platform/audio/clip_player.h"
#include "runtime/mpsc.h"

namespace tavio::app::dictation {

class DictationSounds {
 public:
  using OutputOpener =
      std::function<std::expected<std::unique_ptr<platform::audio::ClipOutput>, std::string>()>;

  struct Options {
    // Opens the default output, once, on the sound thread.
    OutputOpener open_output;
    // The WAV file of each cue.
    std::function<std::string_view(SoundCue)> clip;
    // Makes the sound thread fail to start, as when the system refuses a thread.
    bool fail_thread_start_for_test = false;
  };

  explicit DictationSounds(Options options);
  // Closes the channel and waits for the sound thread to leave (in the program the sounds
  // live as long as the process).
  ~DictationSounds();
  DictationSounds(const DictationSounds&) = delete;
  DictationSounds& operator=(const DictationSounds&) = delete;

  void init();
  void play(SoundCue cue);

 private:
  runtime::mpsc::Sender<SoundCue>& sender();
  void spawn_sound_thread();

  Options options_;
  std::once_flag started_;
  std::optional<runtime::mpsc::Sender<SoundCue>> sender_;
  std::thread thread_;
};

}  // namespace tavio::app::dictation
