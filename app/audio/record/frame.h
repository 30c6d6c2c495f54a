#pragma once
// The unit that flows through a capture: the 32-bit float samples of one device buffer (or one
// loopback chunk), channels interleaved, nothing else.

#include <cstddef>
#include <vector>

#include "runtime/mpsc.h"

namespace tavio::app::audio {

using Frame = std::vector<float>;
using FrameSender = runtime::mpsc::Sender<Frame>;
using FrameReceiver = runtime::mpsc::Receiver<Frame>;

// What stands in for a buffer the device marked silent (or that held only zeros): as many zero
// samples as the buffer held, so silent stretches keep their length and the channels their order.
template <typename T>
std::vector<T> silent_samples(std::size_t samples) {
  return std::vector<T>(samples, T{0});
}
inline Frame silent_frame(std::size_t samples) { return silent_samples<float>(samples); }

}  // namespace tavio::app::audio
