/*
 * Plays cues on one background thread fed through a channel. The first init() or play() goes
 * through sender(), which sets up the channel and tries to start the thread just once.
 * run_sound_thread() then takes one cue at a time, stopping the previous playback before starting
 * the next. Dropping the sender ends that loop, which is how the destructor gets the thread to
 * finish.
 */
#include "app/dictation/sounds/dictation_sounds.h"

#include <pthread.h>

#include "app/dictation/sounds/cue_clips.h"
#include "base/log.h"

namespace tavio::app::dictation {
namespace {

constexpr std::string_view kDictationSoundsTarget = "app::dictation::sounds";

void run_sound_thread(runtime::mpsc::Receiver<SoundCue> cues, DictationSounds::Options options) {
  TAVIO_DEBUG(kDictationSoundsTarget, "[Dictation] [DictationSounds] Audio thread started");
  std::unique_ptr<platform::audio::ClipOutput> output;
  if (auto opened = options.open_output ? options.open_output()
                                        : std::unexpected(std::string("no audio output"));
      opened) {
    output = std::move(*opened);
    TAVIO_INFO(kDictationSoundsTarget, "[Dictation] [DictationSounds] Audio output ready");
  } else {
    TAVIO_ERROR(kDictationSoundsTarget, "[Dictation] [DictationSounds] Failed to create audio output: {}",
                opened.error());
  }
  std::unique_ptr<platform::audio::ClipPlayback> current;
  for (;;) {
    auto cue = cues.recv_blocking();
    if (!cue) break;
    const auto name = cue_name(*cue);
    if (!output) {
      TAVIO_WARN(kDictationSoundsTarget, "[Dictation] [DictationSounds] No audio output - skipping {}", name);
      // The loop goes on without an output, so the channel stays open and each cue gets its own
      // warning instead of a failed send.
      continue;
    }
    if (current) {
      if (current->has_queued_sound()) {
        TAVIO_DEBUG(kDictationSoundsTarget, "[Dictation] [DictationSounds] Interrupting current sound");
      }
      // Stopping comes before decoding, so a cue that then fails to decode or play still silences
      // the previous one. has_queued_sound() decides just the log line.
      current->stop();
      current.reset();
    }
    auto decoded = platform::audio::decode_wav(options.clip(*cue));
    if (!decoded) {
      TAVIO_ERROR(kDictationSoundsTarget, "[Dictation] [DictationSounds] Failed to decode {}: {}", name,
                  decoded.error());
      continue;
    }
    auto playback = output->play(std::move(*decoded));
    if (!playback) {
      TAVIO_ERROR(kDictationSoundsTarget, "[Dictation] [DictationSounds] Failed to create sink for {}: {}", name,
                  playback.error());
      continue;
    }
    TAVIO_DEBUG(kDictationSoundsTarget, "[Dictation] [DictationSounds] Playing {}", name);
    current = std::move(*playback);
  }
  if (current) current->stop();
  TAVIO_DEBUG(kDictationSoundsTarget, "[Dictation] [DictationSounds] Audio thread stopped");
}

}  // namespace

DictationSounds::DictationSounds(Options options) : options_(std::move(options)) {
  if (!options_.clip) options_.clip = &cue_clip;
}

DictationSounds::~DictationSounds() {
  // The sender has to go first: the thread leaves its loop when recv_blocking() returns nothing,
  // and join() would otherwise wait forever.
  sender_.reset();
  if (thread_.joinable()) thread_.join();
}

void DictationSounds::spawn_sound_thread() {
  auto [tx, rx] = runtime::mpsc::unbounded_channel<SoundCue>();
  sender_.emplace(std::move(tx));
  if (options_.fail_thread_start_for_test) {
    TAVIO_ERROR(kDictationSoundsTarget, "[Dictation] [DictationSounds] Failed to spawn audio thread: {}",
                "Resource temporarily unavailable");
    return;  // the receiving end goes with the work that never started
  }
  try {
    thread_ = std::thread([rx = std::move(rx), options = options_]() mutable {
      // Fifteen characters plus the NUL fill the 16 bytes Linux allows for a thread name; a longer
      // one would be refused.
      pthread_setname_np(pthread_self(), "dictation-audio");
      run_sound_thread(std::move(rx), std::move(options));
    });
    TAVIO_DEBUG(kDictationSoundsTarget, "[Dictation] [DictationSounds] Audio thread spawned");
  } catch (const std::system_error& e) {
    TAVIO_ERROR(kDictationSoundsTarget, "[Dictation] [DictationSounds] Failed to spawn audio thread: {}",
                e.what());
  }
}

runtime::mpsc::Sender<SoundCue>& DictationSounds::sender() {
  // Callers racing on first use wait here until spawn_sound_thread() returns. It sets sender_
  // before trying the thread, so there is a sender to return even when the start fails.
  std::call_once(started_, [this] { spawn_sound_thread(); });
  return *sender_;
}

void DictationSounds::init() {
  sender();
  TAVIO_INFO(kDictationSoundsTarget, "[Dictation] [DictationSounds] Audio system initialized");
}

void DictationSounds::play(SoundCue cue) {
  auto sent = sender().try_send(cue);
  if (!sent) {
    TAVIO_ERROR(kDictationSoundsTarget, "[Dictation] [DictationSounds] Failed to send {}: {}", cue_name(cue),
                sent.error().error.is(runtime::ChannelError::Kind::closed)
                    ? std::string("sending on a closed channel")
                    : sent.error().error.message());
  }
}

}  // namespace tavio::app::dictation
