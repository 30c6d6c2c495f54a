#pragma once
// The end of a first-generation capture, so that a stop can answer only after the WAV file is
// complete: either its task marks it once the file is finalised (thread-safe, once; later marks
// change nothing), or a probe says so (polled every 10 ms on the run-time clock), for captures
// that only show their end by closing their command channel.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <utility>

#include "runtime/clock.h"
#include "runtime/watch.h"

namespace tavio::app::audio {

class CaptureFinished {
 public:
  CaptureFinished();
  explicit CaptureFinished(std::function<bool()> probe);

  void mark();
  bool is_marked() const;
  // True once marked, false when `limit` (run-time clock) passes first.
  boost::asio::awaitable<bool> wait_for(runtime::Duration limit) const;

 private:
  explicit CaptureFinished(
      std::pair<runtime::watch::Sender<bool>, runtime::watch::Receiver<bool>> channel);

  runtime::watch::Sender<bool> sender_;
  runtime::watch::Receiver<bool> receiver_;
  std::function<bool()> probe_;
};

}  // namespace tavio::app::audio
