/*
 * Checks the two log lines of a timed lock and the limit at which the second becomes a warning.
 * For each case one coroutine holds the recorder for a set time while another waits for it.
 */
#include "app/ipc/recording/recorder_lock.h"

#include <gtest/gtest.h>

#include "app/audio/recorder/scripted_captures_for_test.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tavio::app {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

TEST(LockRecorderTimed, AWaitOver100WholeMillisecondsIsSlow) {
  struct Case {
    runtime::Duration held;
    log::Level level;
    std::string acquired;
  };
  // The cases sit on both sides of the limit: 100.9ms is cut to 100 whole milliseconds and is not
  // slow, 101ms is the first that is.
  const std::vector<Case> cases = {
      {0ns, log::Level::debug, "[Lock] pause_recording - lock acquired (took 0ns)"},
      {100ms, log::Level::debug, "[Lock] pause_recording - lock acquired (took 100ms)"},
      {100900us, log::Level::debug, "[Lock] pause_recording - lock acquired (took 100.9ms)"},
      {101ms, log::Level::warn, "[Lock] pause_recording - lock acquired (took 101ms - SLOW!)"},
      {2500ms, log::Level::warn, "[Lock] pause_recording - lock acquired (took 2.5s - SLOW!)"},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.acquired);
    // With virtual time the clock moves by the sleep alone, so the logged durations can be
    // compared exactly.
    runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
    RecordingState state(AudioRecorder(dir.path(), RecorderServices{}));
    testing::LogCapture logs;
    rt.block_on([&]() -> awaitable<void> {
      // Taken before the waiter is spawned; otherwise the waiter could get the lock at once.
      auto holder = co_await state.recorder->lock();
      auto waiter =
          runtime::Runtime::current()->spawn(lock_recorder_timed(state, "pause_recording"));
      // While this sleeps, the waiter runs up to the lock and queues, so its measured wait equals
      // the held time.
      co_await runtime::sleep(c.held);
      holder.unlock();
      auto guard = co_await waiter.join();
    });
    std::vector<std::pair<log::Level, std::string>> lines;
    // Lines from other log targets are left out, so the comparison covers just the lock's own two.
    for (const auto& record : logs.records()) {
      if (record.target == "app::ipc::recording") lines.emplace_back(record.level, record.message);
    }
    const std::vector<std::pair<log::Level, std::string>> expected = {
        {log::Level::debug, "[Lock] pause_recording - attempting to acquire lock..."},
        {c.level, c.acquired}};
    EXPECT_EQ(lines, expected);
  }
}

}  // namespace
}  // namespace tavio::app
