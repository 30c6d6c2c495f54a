#pragma once
// The thread that runs a capture's router and consumers; its result is the WAV writer's final
// result. A failure that escapes the thread's body is its panic, reported to whoever joins it.

#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "app/audio/record/record_error.h"
#include "app/audio/record/writer_stats.h"

namespace tavio::app::audio {

class WriterThread {
 public:
  using Result = std::expected<WriterStatsSnapshot, RecordError>;

  // Fails with the system's text when no thread can be started.
  static std::expected<WriterThread, std::string> spawn(std::function<Result()> body);

  WriterThread(WriterThread&&) noexcept = default;
  WriterThread& operator=(WriterThread&&) noexcept;
  // Lets a thread nobody joined run on to its end.
  ~WriterThread();

  // Blocks until the thread has ended: its result, or its panic's text.
  std::expected<Result, std::string> join();
  // Waits at most `limit` for the thread's end; true once it has ended and been joined.
  bool join_for(std::chrono::milliseconds limit);

 private:
  WriterThread(std::thread thread, std::future<Result> result)
      : thread_(std::move(thread)), result_(std::move(result)) {}
  std::thread thread_;
  std::future<Result> result_;
};

}  // namespace tavio::app::audio
