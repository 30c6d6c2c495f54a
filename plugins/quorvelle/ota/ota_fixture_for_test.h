#pragma once
// Tests of the firmware update on the recorder emulator and virtual time: the central's link
// to the emulator as the plugin's transport (its writes are bounded by 5 s and a hung one is a
// write time-out), images whose frames can be told apart, and a watcher that acts once the
// recorder has seen a number of writes.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugins/quorvelle/protocol/gatt_layout.h"
#include "plugins/quorvelle/transport/ble/sim_link_fixture_for_test.h"
#include "plugins/quorvelle/transport/ble/transport.h"
#include "runtime/time.h"

namespace tavio::quorvelle::ota {

using namespace std::chrono_literals;
using testing::recorder::CommandRule;

// Every frame of 244 bytes starts with "F<frame number>:" so that a rule can pick one out.
inline std::vector<std::uint8_t> numbered_image(std::size_t size) {
  std::vector<std::uint8_t> image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(0x80 + (i * 13) % 97);
  for (std::size_t at = 0, frame = 1; at < size; at += 244, ++frame) {
    const std::string tag = "F" + std::to_string(frame) + ":";
    for (std::size_t k = 0; k < tag.size() && at + k < size; ++k)
      image[at + k] = static_cast<std::uint8_t>(tag[k]);
  }
  return image;
}

class OtaFixture : public ble::SimLinkFixture {
 protected:
  // The central's link with its notifications on, or null after a failure.
  boost::asio::awaitable<std::shared_ptr<ble::Transport>> central_link() {
    auto adapters = co_await platform_.central->adapters();
    if (!adapters || adapters->empty()) co_return nullptr;
    auto peripherals = co_await adapters->front()->peripherals();
    if (!peripherals || peripherals->empty()) co_return nullptr;
    auto peripheral = peripherals->front();
    const auto connected = co_await peripheral->connect();
    const auto discovered = co_await peripheral->discover_services();
    if (!connected || !discovered) co_return nullptr;
    const auto write_uuid = ble::Uuid::parse(protocol::kWriteUuid);
    for (const auto& c : peripheral->characteristics()) {
      if (c.uuid == *write_uuid) {
        auto link = std::make_shared<ble::BleTransport>(ble::BleTransport::central(peripheral, c));
        const auto subscribed = co_await link->resubscribe_notifications();
        if (!subscribed) co_return nullptr;
        co_return link;
      }
    }
    co_return nullptr;
  }

  // A recorder that remembers nothing of the cases before (rules, transfers).
  void fresh_recorder() {
    if (emulator_) sim_.remove_peripheral(std::string(ble::kRecorderId));
    start();
  }

  // The raw frames the recorder received, in order.
  std::vector<std::size_t> frame_sizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& w : emulator_->writes()) {
      if (w.option == platform::ble::WriteOption::without_response) sizes.push_back(w.value.size());
    }
    return sizes;
  }

  // Runs `act` once the recorder has seen `writes` writes (polled every 10 ms).
  boost::asio::awaitable<void> after_writes(std::size_t writes, std::function<void()> act) {
    while (emulator_->writes().size() < writes) co_await runtime::sleep(10ms);
    act();
  }
};

}  // namespace tavio::quorvelle::ota
