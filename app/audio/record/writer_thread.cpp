/*
 * Runs a body on its own thread through a packaged_task, so that its return value or escaping
 * exception travels through a future to join, while join_for waits for the end alone and leaves
 * the result for a later join.
 */
#include "app/audio/record/writer_thread.h"

#include <exception>
#include <system_error>

namespace tavio::app::audio {

std::expected<WriterThread, std::string> WriterThread::spawn(std::function<Result()> body) {
  std::packaged_task<Result()> task(std::move(body));
  auto result = task.get_future();
  try {
    std::thread thread(std::move(task));
    return WriterThread(std::move(thread), std::move(result));
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

WriterThread& WriterThread::operator=(WriterThread&& other) noexcept {
  if (this != &other) {
    // Assigning over or destroying a std::thread that is still joinable calls std::terminate,
    // hence the detach first.
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(other.thread_);
    result_ = std::move(other.result_);
  }
  return *this;
}

WriterThread::~WriterThread() {
  if (thread_.joinable()) thread_.detach();
}

std::expected<WriterThread::Result, std::string> WriterThread::join() {
  if (thread_.joinable()) thread_.join();
  // get() uses the future up, so a second join, or one on a moved-from object, ends here.
  if (!result_.valid()) return std::unexpected(std::string("thread already joined"));
  try {
    return result_.get();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("unknown panic"));
  }
}

bool WriterThread::join_for(std::chrono::milliseconds limit) {
  if (!result_.valid() || result_.wait_for(limit) != std::future_status::ready) return false;
  if (thread_.joinable()) thread_.join();
  return true;
}

}  // namespace tavio::app::audio
