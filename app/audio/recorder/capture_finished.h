#pragma once
// The end of a first-generation capture: its task marks it once the WAV file is finalised, so
// that a stop can answer only after the file is complete. Marking is thread-safe and happens
// once; later marks change nothing.

#include <boost/asio/awaitable.hpp>
#include <utility>

#include "runtime/clock.h"
#include "runtime/watch.h"

namespace tavio::app::audio {

class CaptureFinished {
 public:
  CaptureFinished();

  void mark();
  bool is_marked() const;
  // True once marked, false when `limit` (run-time clock) passes first.
  boost::asio::awaitable<bool> wait_for(runtime::Duration limit) const;

 private:
  explicit CaptureFinished(
      std::pair<runtime::watch::Sender<bool>, runtime::watch::Receiver<bool>> channel);

  runtime::watch::Sender<bool> sender_;
  runtime::watch::Receiver<bool> receiver_;
};

}  // namespace tavio::app::audio
