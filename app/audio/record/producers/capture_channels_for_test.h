#pragma once
// Test fixture: the channels and shared records a capture dispatcher makes around one producer
// start, with the recorder's Play and Pause and a wait for the producer's end.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "app/audio/record/control_message.h"
#include "app/audio/record/frame.h"
#include "app/audio/record/integrity_monitor.h"
#include "app/audio/record/producers/producer_start.h"
#include "app/audio/record/recorded_capture_events_for_test.h"
#include "app/audio/record/recording_handle.h"
#include "app/audio/record/writer_stats.h"
#include "runtime/runtime.h"

namespace tavio::app::audio {

struct CaptureChannelsForTest {
  CaptureChannelsForTest() {
    auto [frame_tx_, frame_rx_] = runtime::mpsc::channel<Frame>(128);
    auto [control_tx, control_rx_] =
        runtime::broadcast::channel<ControlMessage>(kControlChannelCapacity);
    auto [writer_tx_, writer_rx_] = runtime::oneshot::channel<WavSpec>();
    auto [visualizer_tx_, visualizer_rx_] = runtime::oneshot::channel<WavSpec>();
    frame_tx.emplace(std::move(frame_tx_));
    frame_rx.emplace(std::move(frame_rx_));
    control.emplace(std::move(control_tx));
    control_rx.emplace(std::move(control_rx_));
    writer_tx.emplace(std::move(writer_tx_));
    writer_rx.emplace(std::move(writer_rx_));
    visualizer_tx.emplace(std::move(visualizer_tx_));
    visualizer_rx.emplace(std::move(visualizer_rx_));
  }

  ControlAnswer ack(runtime::Runtime& rt, bool play) {
    RecordingHandle handle("capture", *control, monitor, std::nullopt, std::nullopt);
    return rt.block_on([&]() -> boost::asio::awaitable<ControlAnswer> {
      ControlAnswer answer;
      if (play) {
        answer = co_await handle.play();
      } else {
        answer = co_await handle.pause();
      }
      co_return answer;
    });
  }
  // The producer's frame senders are gone once it has ended.
  bool producer_ended() {
    for (;;) {
      auto frame = frame_rx->recv_blocking(std::chrono::seconds(5));
      if (!frame) return frame.error().kind() == runtime::ChannelError::Kind::closed;
    }
  }

  std::shared_ptr<WriterStats> stats = std::make_shared<WriterStats>();
  std::shared_ptr<IntegrityMonitor> monitor = std::make_shared<IntegrityMonitor>(IntegrityConfig{});
  std::shared_ptr<RecordedCaptureEvents> events = std::make_shared<RecordedCaptureEvents>();
  std::optional<FrameSender> frame_tx;
  std::optional<FrameReceiver> frame_rx;
  std::optional<ControlSender> control;
  std::optional<ControlReceiver> control_rx;
  std::optional<WavSpecSender> writer_tx;
  std::optional<runtime::oneshot::Receiver<WavSpec>> writer_rx;
  std::optional<WavSpecSender> visualizer_tx;
  std::optional<runtime::oneshot::Receiver<WavSpec>> visualizer_rx;
};

}  // namespace tavio::app::audio
