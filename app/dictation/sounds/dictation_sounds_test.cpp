// The cue player against a recording output: the cut-off rule, every failure's log line, the
// thread's name, and the built-in clips' exact layout.

#include "app/dictation/sounds/dictation_sounds.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "app/dictation/sounds/cue_clips.h"
#include "testing/log_capture.h"

namespace tavio::app::dictation {
namespace {

using namespace std::chrono_literals;
namespace pa = platform::audio;

// One per successful play(). finished is set by the test and stopped by the player, both under
// Shared::mutex.
struct PlaybackState {
  std::size_t samples = 0;
  bool finished = false;
  bool stopped = false;
};

// Remembers every playback; a playback has sound queued until the test finishes it.
class RecordingOutput final : public pa::ClipOutput {
 public:
  // Held through shared_ptr, so a test can still inspect the playbacks after the sound thread has
  // destroyed its own objects. The mutex covers what that thread writes while the test polls.
  struct Shared {
    std::mutex mutex;
    std::vector<std::shared_ptr<PlaybackState>> plays;
    std::string thread_name;
    bool fail_play = false;
  };
  explicit RecordingOutput(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::expected<std::unique_ptr<pa::ClipPlayback>, std::string> play(pa::PcmClip clip) override {
    std::lock_guard lock(shared_->mutex);
    // Called on the sound thread, so this reads the name which that thread gave itself.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    shared_->thread_name = name;
    // A refusal adds nothing to plays, so plays counts successful playbacks.
    if (shared_->fail_play) return std::unexpected(std::string("sink refused"));
    auto state = std::make_shared<PlaybackState>();
    state->samples = clip.samples.size();
    shared_->plays.push_back(state);
    return std::make_unique<Playback>(shared_, state);
  }

 private:
  class Playback final : public pa::ClipPlayback {
   public:
    Playback(std::shared_ptr<Shared> shared, std::shared_ptr<PlaybackState> state)
        : shared_(std::move(shared)), state_(std::move(state)) {}
    bool has_queued_sound() const override {
      std::lock_guard lock(shared_->mutex);
      // Never turns false by elapsed time, so whether a cue interrupts another does not depend on
      // how fast the test runs.
      return !state_->finished && !state_->stopped;
    }
    void stop() override {
      std::lock_guard lock(shared_->mutex);
      state_->stopped = true;
    }

   private:
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<PlaybackState> state_;
  };
  std::shared_ptr<Shared> shared_;
};

// Polls every 5 ms for up to 5 s, because cues are handled on another thread. The condition runs
// on the test's thread with no lock held here, so it may call plays() and play_state().
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look, in case the condition came true during the final sleep.
  return done();
}

std::size_t count(const testing::LogCapture& logs, std::string_view needle) {
  // Both iterators must come from one copy of the messages, not from two calls.
  const auto messages = logs.messages();
  return static_cast<std::size_t>(
      std::count_if(messages.begin(), messages.end(),
                    [&](const auto& m) { return m.find(needle) != std::string::npos; }));
}

// Gives each test a fresh log capture and a recording output behind options(). The DictationSounds
// in each test is a local, so its destructor joins the sound thread before these members go away.
class DictationSoundsTest : public ::testing::Test {
 protected:
  DictationSounds::Options options() {
    DictationSounds::Options o;
    o.open_output = [shared =
                         shared]() -> std::expected<std::unique_ptr<pa::ClipOutput>, std::string> {
      return std::make_unique<RecordingOutput>(shared);
    };
    return o;
  }
  std::size_t plays() {
    std::lock_guard lock(shared->mutex);
    return shared->plays.size();
  }
  // Returns a copy taken under the lock, so the result can be checked while the sound thread goes
  // on; an index that has not been played throws from at().
  PlaybackState play_state(std::size_t i) {
    std::lock_guard lock(shared->mutex);
    return *shared->plays.at(i);
  }

  testing::LogCapture logs;
  std::shared_ptr<RecordingOutput::Shared> shared = std::make_shared<RecordingOutput::Shared>();
};

TEST_F(DictationSoundsTest, ANewCueCutsOffTheOneStillSounding) {
  DictationSounds sounds(options());
  sounds.play(SoundCue::start);
  sounds.play(SoundCue::error);
  // The playback exists a moment before its line is logged.
  ASSERT_TRUE(eventually([&] {
    return plays() == 2 && logs.contains("[Dictation] [DictationSounds] Playing Error");
  }));
  EXPECT_TRUE(play_state(0).stopped);
  EXPECT_FALSE(play_state(1).stopped);
  EXPECT_EQ(play_state(1).samples, 192000u);  // the whole two-second stereo clip
  EXPECT_EQ(count(logs, "[Dictation] [DictationSounds] Interrupting current sound"), 1u);
  EXPECT_EQ(count(logs, "[Dictation] [DictationSounds] Playing Error"), 1u);
  EXPECT_EQ(shared->thread_name, "dictation-audio");

  // A cue after the previous one has finished plays without the interruption line.
  {
    std::lock_guard lock(shared->mutex);
    // Makes has_queued_sound() false for the error cue. The player still calls stop() on it but
    // logs no interruption.
    shared->plays[1]->finished = true;
  }
  sounds.play(SoundCue::stop);
  ASSERT_TRUE(eventually([&] { return plays() == 3; }));
  // An interruption would be logged before the third play(), so the count is already final here.
  EXPECT_EQ(count(logs, "Interrupting current sound"), 1u);
  EXPECT_TRUE(logs.contains("[Dictation] [DictationSounds] Audio output ready"));
}

// The player stops the old playback before decoding and logs the decode error afterwards, so once
// that line appears the first playback's state is settled.
TEST_F(DictationSoundsTest, ACueThatCannotBeDecodedHasStillStoppedThePreviousOne) {
  auto o = options();
  o.clip = [](SoundCue cue) -> std::string_view {
    // Just the error cue is replaced; the start cue must be real for there to be a playback to
    // stop.
    return cue == SoundCue::error ? std::string_view("RIFF garbage") : cue_clip(cue);
  };
  DictationSounds sounds(std::move(o));
  sounds.play(SoundCue::start);
  sounds.play(SoundCue::error);
  ASSERT_TRUE(eventually(
      [&] { return logs.contains("[Dictation] [DictationSounds] Failed to decode Error: "); }));
  EXPECT_EQ(plays(), 1u);
  EXPECT_TRUE(play_state(0).stopped);
}

TEST_F(DictationSoundsTest, APlaybackThatCannotBeCreatedIsSkipped) {
  shared->fail_play = true;
  DictationSounds sounds(options());
  sounds.play(SoundCue::stop);
  EXPECT_TRUE(eventually([&] {
    return logs.contains(
        "[Dictation] [DictationSounds] Failed to create sink for Stop: sink refused");
  }));
}

TEST_F(DictationSoundsTest, WithoutOutputEveryCueIsSkippedWithAWarning) {
  DictationSounds::Options o;
  o.open_output = []() -> std::expected<std::unique_ptr<pa::ClipOutput>, std::string> {
    return std::unexpected(std::string("no default output device"));
  };
  DictationSounds sounds(std::move(o));
  // Two calls show that initialisation logs each time while the thread is started once, as the
  // last two counts check.
  sounds.init();
  sounds.init();
  for (auto cue : {SoundCue::start, SoundCue::stop, SoundCue::error}) sounds.play(cue);
  // Cues are handled in the order sent, so the line for the last one means the earlier lines are
  // there too.
  ASSERT_TRUE(eventually([&] { return logs.contains("No audio output - skipping Error"); }));
  EXPECT_EQ(count(logs,
                  "[Dictation] [DictationSounds] Failed to create audio output: no default "
                  "output device"),
            1u);
  EXPECT_EQ(count(logs, "[Dictation] [DictationSounds] No audio output - skipping Start"), 1u);
  EXPECT_EQ(count(logs, "[Dictation] [DictationSounds] No audio output - skipping Stop"), 1u);
  EXPECT_EQ(count(logs, "[Dictation] [DictationSounds] Audio system initialized"), 2u);
  EXPECT_EQ(count(logs, "[Dictation] [DictationSounds] Audio thread spawned"), 1u);
}

TEST_F(DictationSoundsTest, WhenTheThreadCannotStartEachCueLogsTheFailedSend) {
  auto o = options();
  o.fail_thread_start_for_test = true;
  DictationSounds sounds(std::move(o));
  sounds.play(SoundCue::start);  // returns normally
  sounds.play(SoundCue::error);
  // No polling is needed: the failed start and the failed sends are logged on the calling thread
  // before play() returns.
  EXPECT_TRUE(logs.contains("[Dictation] [DictationSounds] Failed to spawn audio thread: "));
  EXPECT_TRUE(logs.contains(
      "[Dictation] [DictationSounds] Failed to send Start: sending on a closed channel"));
  EXPECT_TRUE(logs.contains("Failed to send Error: sending on a closed channel"));
  EXPECT_EQ(plays(), 0u);
}

// memcpy copes with offsets that are not multiples of four, such as 74. It reads in the machine's
// byte order, which agrees with the file's on little-endian machines.
std::uint32_t u32_at(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
std::uint16_t u16_at(std::string_view b, std::size_t at) {
  std::uint16_t v = 0;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

TEST(CueClips, ThreeDistinctTwoSecondClipsInTheFixedLayout) {
  const std::array<double, 3> peaks = {0.21, 0.66, 0.27};
  const std::array<SoundCue, 3> cues = {SoundCue::start, SoundCue::stop, SoundCue::error};
  for (std::size_t i = 0; i < cues.size(); ++i) {
    const auto b = cue_clip(cues[i]);
    ASSERT_EQ(b.size(), kCueClipBytes);
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(u32_at(b, 4), kCueClipBytes - 8);
    EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32_at(b, 16), 16u);
    EXPECT_EQ(u16_at(b, 20), 1u);       // PCM
    EXPECT_EQ(u16_at(b, 22), 2u);       // channels
    EXPECT_EQ(u32_at(b, 24), 48000u);   // frames per second
    EXPECT_EQ(u32_at(b, 28), 192000u);  // bytes per second
    EXPECT_EQ(u16_at(b, 32), 4u);       // block alignment
    EXPECT_EQ(u16_at(b, 34), 16u);      // bits per sample
    EXPECT_EQ(b.substr(36, 4), "LIST");
    EXPECT_EQ(u32_at(b, 40), 26u);
    EXPECT_EQ(b.substr(44, 4), "INFO");
    // 12 bytes of RIFF header, 24 of format chunk and 34 of LIST chunk put this at 70, and the
    // samples at 78.
    EXPECT_EQ(b.substr(70, 4), "data");
    EXPECT_EQ(u32_at(b, 74), 384000u);

    // What a WAV decoder reads from it: 96,000 stereo frames at the stated loudness.
    auto clip = pa::decode_wav(b);
    ASSERT_TRUE(clip) << clip.error();
    EXPECT_EQ(clip->sample_rate, 48000u);
    EXPECT_EQ(clip->channels, 2u);
    ASSERT_EQ(clip->samples.size(), 192000u);
    int peak = 0;
    for (auto s : clip->samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
    EXPECT_NEAR(peak / 32767.0, peaks[i], 0.005) << cue_name(cues[i]);
    // It starts at once and has decayed to near silence by the end.
    int head = 0, tail = 0;
    // 9600 samples are 4800 stereo frames, the first 0.1 s.
    for (std::size_t k = 0; k < 9600; ++k) head = std::max(head, std::abs(int{clip->samples[k]}));
    for (std::size_t k = clip->samples.size() - 9600; k < clip->samples.size(); ++k) {
      tail = std::max(tail, std::abs(int{clip->samples[k]}));
    }
    EXPECT_GT(head, peak / 2);
    // After 1.9 s the slowest decay, 2.6 per second, leaves exp(-4.94), about 0.7 %, well under
    // the 2 % allowed here.
    EXPECT_LT(tail, peak / 50);
  }
  // Compares from offset 78 because the headers are identical in the clips.
  EXPECT_NE(cue_clip(SoundCue::start).substr(78), cue_clip(SoundCue::error).substr(78));
  EXPECT_EQ(cue_name(SoundCue::error), "Error");
}

}  // namespace
}  // namespace tavio::app::dictation
