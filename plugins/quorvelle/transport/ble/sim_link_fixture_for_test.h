#pragma once
// Tests of the transport: the recorder emulator in the simulated Bluetooth LE backend, on virtual
// time, with every log record captured.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ble/sim/sim_ble.h"
#include "plugins/quorvelle/transport/ble/winrt_transport.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"
#include "testing/recorder/recorder_emulator.h"

namespace tavio::quorvelle::ble {

namespace sim = platform::ble::sim;
using testing::recorder::RecorderDescription;
using testing::recorder::RecorderEmulator;

inline constexpr std::string_view kRecorderId = "C0:FF:EE:00:00:01";

// Inside a test's coroutine: connects to the emulator, or fails the test and returns.
#define CONNECT_OR_RETURN(name)              \
  auto name = co_await connect();            \
  if (!name) {                               \
    ADD_FAILURE() << name.error().display(); \
    co_return;                               \
  }

class SimLinkFixture : public ::testing::Test {
 protected:
  SimLinkFixture() : rt_(runtime::Runtime::Options{.worker_threads = 1, .virtual_time = true}) {}

  std::shared_ptr<RecorderEmulator> add_recorder(RecorderDescription description = {}) {
    auto emulator = RecorderEmulator::create(rt_, std::move(description));
    sim_.add_peripheral(emulator);
    return emulator;
  }

  void start(RecorderDescription description = {}) {
    emulator_ = add_recorder(std::move(description));
    platform_ = sim_.platform();
  }

  AsyncResult<WinrtTransport::Connected> connect() {
    co_return co_await WinrtTransport::connect(*platform_.gatt, std::string(kRecorderId));
  }

  // How many captured messages contain `needle`.
  std::size_t mentions(std::string_view needle) const {
    const auto all = logs_.messages();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(),
                      [&](const std::string& m) { return m.find(needle) != std::string::npos; }));
  }

  testing::LogCapture logs_;
  runtime::Runtime rt_;
  sim::SimBle sim_;
  std::shared_ptr<RecorderEmulator> emulator_;
  platform::ble::BlePlatform platform_;
};

}  // namespace tavio::quorvelle::ble
