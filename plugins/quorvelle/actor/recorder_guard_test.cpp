/*
 * Drives the guard with recorder texts, link changes and Wi-Fi holds, and checks its refusals, its
 * recording state and its two waits. The texts go through a real account, so the parsing of each
 * text is exercised too. The waits run on virtual time, which lets the tests compare elapsed times
 * exactly.
 */
#include "plugins/quorvelle/actor/recorder_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;

const QuorvelleError kRecording = QuorvelleError::internal("RECORDING_ACTIVE");
const QuorvelleError kWifi = wifi_link_active();
const QuorvelleError kUnknown = QuorvelleError::internal("RECORDER_STATE_UNKNOWN");

// A link's account, told to the guard as the notify task does.
struct Link {
  RecorderGuard& guard;
  std::shared_ptr<RecorderAccount> account = std::make_shared<RecorderAccount>();
  // Members are initialised in the order they are declared, so the account must stay above this
  // line. Building a Link is therefore what begins a link on the guard.
  std::uint64_t number = guard.link_began(account);
  void read(const std::string& text) const {
    (void)account->read(text);
    // Reading a text changes only the account; this call is what wakes the guard's waits.
    guard.account_changed();
  }
};

// The recorder's own reports decide, whatever the device manager believes: a stop it never
// confirmed leaves it recording, a recorder that has said nothing on this link may record, and a
// new link forgets what the last one heard.
TEST(RecorderGuard, TheRecordersReportsInTheLinksOrderDecide) {
  // The reports are read in order on a fresh link; an empty refusal means the download is allowed.
  struct Case {
    const char* name;
    std::vector<std::string> reports;
    std::optional<QuorvelleError> refusal;
  };
  const std::vector<Case> cases = {
      {"nothing heard", {}, kUnknown},
      {"idle said", {"MCU&STE&0"}, std::nullopt},
      {"a recording starts", {"MCU&STA&REC0002.mp3"}, kRecording},
      {"a start whose stop never came", {"MCU&STA", "MCU&BAT&80", "MCU&FW&1.0"}, kRecording},
      {"a stop confirmed", {"MCU&STA&REC0002.mp3", "MCU&STO"}, std::nullopt},
      {"paused by the recorder", {"MCU&STA", "MCU&PAU"}, kRecording},
      {"resumed then stopped", {"MCU&PAU", "MCU&RESU", "MCU&STO"}, std::nullopt},
      {"the state answer says it records", {"MCU&STE&1"}, kRecording},
      {"the state answer says it is paused", {"MCU&STE&+2"}, kRecording},
      {"the state answer says idle after a start", {"MCU&STA", "MCU&STE&0"}, std::nullopt},
      {"a state answer that does not parse changes nothing", {"MCU&STA", "MCU&STE&x"}, kRecording},
      {"a state number past 255 is no answer", {"MCU&STE&0", "MCU&STA", "MCU&STE&256"}, kRecording},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecorderGuard guard;
    const Link link{guard};
    for (const auto& text : c.reports) link.read(text);
    EXPECT_EQ(guard.download_refusal(DeviceRecordingState::Idle, false), c.refusal);
    // The two answers must agree: with nothing heard, the refusal is kUnknown and the state falls
    // back to Recording, so both say busy.
    EXPECT_EQ(guard.recording_state(DeviceRecordingState::Idle) != DeviceRecordingState::Idle,
              c.refusal.has_value());
  }

  RecorderGuard guard;
  const Link first{guard};
  first.read("MCU&STE&0");
  const Link second{guard};
  EXPECT_EQ(guard.download_refusal(DeviceRecordingState::Idle, false), kUnknown)
      << "a new link: its recorder has said nothing yet";
  // The first link still owns its account, so this text changes that one and not the guard's. Its
  // number is 1 while the guard is at 2, so its end is ignored as well.
  first.read("MCU&STE&0");
  guard.link_ended(first.number);
  EXPECT_EQ(guard.reported(), std::nullopt) << "the old link's late report and end count not";
  second.read("MCU&STE&2");
  EXPECT_EQ(guard.recording_state(DeviceRecordingState::Idle), DeviceRecordingState::Paused);
  guard.link_ended(second.number);
  // Without an account the recorder does not count as busy, although the last thing it said was
  // that it was paused.
  EXPECT_EQ(guard.download_refusal(DeviceRecordingState::Idle, false), std::nullopt)
      << "no link: nothing to refuse for";

  // The device manager's own state and stream count beside the reports.
  EXPECT_EQ(guard.download_refusal(DeviceRecordingState::Recording, false), kRecording);
  // Streaming refuses by itself, even with an idle state and no link.
  EXPECT_EQ(guard.download_refusal(DeviceRecordingState::Idle, true), kRecording);
}

TEST(RecorderGuard, AWifiHoldRefusesUntilItsEndAndItsEndWakesTheWait) {
  runtime::Runtime rt{runtime::Runtime::Options{.worker_threads = 1, .virtual_time = true}};
  RecorderGuard guard;
  auto setup = std::make_shared<const WifiLinkHold>();
  auto link = std::make_shared<const WifiLinkHold>();
  guard.note_wifi_hold(setup);
  guard.note_wifi_hold(link);
  // Nothing has begun a link here, so the holds alone cause this refusal.
  EXPECT_EQ(guard.download_refusal(DeviceRecordingState::Idle, false), kWifi);
  // A recording is the stronger reason.
  EXPECT_EQ(guard.download_refusal(DeviceRecordingState::Recording, false), kRecording);

  rt.block_on([&]() -> boost::asio::awaitable<void> {
    const auto began = runtime::now();
    auto wait = runtime::Runtime::current()->spawn(guard.wifi_released(30s));
    // Gives the spawned wait time to run and suspend before the first hold ends.
    co_await runtime::sleep(2s);
    // Drops the only owner, which ends this hold and wakes the wait at 2s; it finds the other hold
    // and waits again.
    setup.reset();
    co_await runtime::sleep(1s);
    EXPECT_TRUE(guard.wifi_held()) << "one hold is left";
    link.reset();
    auto released = co_await wait.join();
    EXPECT_TRUE(released.has_value() && *released);
    // The second hold ends at 2s + 1s = 3s, far short of the 30s limit.
    EXPECT_EQ(runtime::now() - began, 3s) << "woken by the last hold's end, not by a poll";
    EXPECT_EQ(guard.download_refusal(DeviceRecordingState::Idle, false), std::nullopt);

    // A hold that outlives the wait: it gives up at its limit.
    auto held = std::make_shared<const WifiLinkHold>();
    guard.note_wifi_hold(held);
    const auto again = runtime::now();
    EXPECT_FALSE(co_await guard.wifi_released(5s));
    // Nothing wakes this wait early, so the timeout at the deadline does: it looks once more,
    // finds the hold and gives false at exactly 5s.
    EXPECT_EQ(runtime::now() - again, 5s);
  });
}

TEST(RecorderGuard, AWaitForARecordingEndsWithTheRecordersReport) {
  runtime::Runtime rt{runtime::Runtime::Options{.worker_threads = 1, .virtual_time = true}};
  RecorderGuard guard;
  const Link link{guard};
  rt.block_on([&]() -> boost::asio::awaitable<void> {
    const auto began = runtime::now();
    auto wait = runtime::Runtime::current()->spawn(guard.recording_reported());
    co_await runtime::sleep(1s);
    link.read("MCU&BAT&50");
    // Both texts wake the wait at 1s, but neither makes the account say recording or paused, so it
    // goes back to waiting.
    link.read("MCU&STO");
    co_await runtime::sleep(1s);
    link.read("MCU&STA&REC0009.mp3");
    (void)co_await wait.join();
    // The start report comes after two sleeps of 1s, hence 2s; a wait ended by the earlier texts
    // would show 2s here too only if it had not returned before the join, so the elapsed time is
    // read after joining.
    EXPECT_EQ(runtime::now() - began, 2s) << "other texts and a stop do not end it";
  });
}

}  // namespace
}  // namespace tavio::quorvelle
