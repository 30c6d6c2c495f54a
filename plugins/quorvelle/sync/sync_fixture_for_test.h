#pragma once
// Tests of the file sync on the recorder emulator: a connected link wrapped as the plugin's
// transport, and a script player that answers one command with texts, audio, pauses and the
// end of the link, in order, once the command has been written.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "plugins/quorvelle/sync/manager.h"
#include "plugins/quorvelle/transport/ble/sim_link_fixture_for_test.h"
#include "plugins/quorvelle/transport/ble/transport.h"

// gtest's ASSERT_* return from a plain function; inside a coroutine this fails and co_returns.
#define CO_ASSERT(cond, message)                           \
  if (!(cond)) {                                           \
    ADD_FAILURE() << "failed: " #cond " " << (message);    \
    co_return;                                             \
  }

namespace tavio::quorvelle::sync {

using ble::SimLinkFixture;
using testing::recorder::CommandRule;
using namespace std::chrono_literals;

struct Step {
  enum class Kind { Text, Audio, Pause, EndLink, Other } kind = Kind::Text;
  std::string text;
  ble::Bytes bytes;
  runtime::Duration pause{};
};
inline Step text(std::string t) { return {Step::Kind::Text, std::move(t), {}, {}}; }
inline Step audio(ble::Bytes b) { return {Step::Kind::Audio, {}, std::move(b), {}}; }
inline Step audio_of(std::size_t n, std::uint8_t seed = 0) {
  ble::Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return audio(std::move(b));
}
inline Step pause(runtime::Duration d) { return {Step::Kind::Pause, {}, {}, d}; }
inline Step end_link() { return {Step::Kind::EndLink, {}, {}, {}}; }

class SyncFixture : public SimLinkFixture {
 protected:
  // Inside a test's coroutine: the link as the plugin's transport, or null after a failure.
  boost::asio::awaitable<std::shared_ptr<ble::BleTransport>> open_transport() {
    auto connected = co_await connect();
    if (!connected) {
      ADD_FAILURE() << connected.error().display();
      co_return nullptr;
    }
    co_return std::make_shared<ble::BleTransport>(ble::BleTransport::winrt(connected->transport));
  }

  std::size_t count_commands(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& c : emulator_->commands()) n += c.starts_with(prefix) ? 1 : 0;
    return n;
  }

  // Waits until the emulator sees a new write starting with `prefix` (counted from this call),
  // then plays `steps`.
  boost::asio::awaitable<void> play_after(std::string prefix, std::vector<Step> steps) {
    return play_from(count_commands(prefix), std::move(prefix), std::move(steps));
  }

 private:
  boost::asio::awaitable<void> play_from(std::size_t seen_before, std::string prefix, std::vector<Step> steps) {
    for (int i = 0; i < 10000 && count_commands(prefix) <= seen_before; ++i) co_await runtime::sleep(1ms);
    for (auto& step : steps) {
      switch (step.kind) {
        case Step::Kind::Text: emulator_->send_text(step.text); break;
        case Step::Kind::Audio: emulator_->send_audio(std::move(step.bytes)); break;
        case Step::Kind::Pause: co_await runtime::sleep(step.pause); break;
        case Step::Kind::EndLink: emulator_->end_link(platform::ble::sim::LinkEnd::disconnected); break;
        case Step::Kind::Other: break;
      }
    }
  }
};

}  // namespace tavio::quorvelle::sync
