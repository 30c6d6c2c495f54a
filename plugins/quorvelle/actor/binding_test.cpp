// The binding hand-shake against the recorder emulator: which answers bind, which are passed
// over, and how each way of not getting an answer ends.
#include "plugins/quorvelle/actor/binding.h"

#include <gtest/gtest.h>

#include "platform/ble/sim/sim_ble.h"
#include "plugins/quorvelle/transport/ble/winrt_transport.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"
#include "testing/recorder/recorder_emulator.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;
using platform::ble::PlatformError;
using testing::recorder::CommandRule;
using Kind = QuorvelleError::Kind;

// Passed to the hand-shake and then searched for in the captured log, so no expected line may
// contain it.
constexpr std::string_view kCode = "7391582640517392";

// One row of the table, run against its own emulator and link. The rows fill the fields by
// position, so a new field in the middle shifts the rest.
struct Script {
  const char* name;
  // Without a rule the emulator gives its own answer, which accepts the code.
  std::optional<CommandRule> rule;                               // for "APP&SK&"
  // Delays run from just after the connect, before the 500 ms settle: a text at 1 s arrives about
  // 500 ms into the answer window.
  std::vector<std::pair<runtime::Duration, std::string>> later;  // texts sent by then
  std::vector<std::uint8_t> binary;                              // an audio item before the answer
  bool end_link = false;                                         // the link drops 1 s in
  std::string result;                                            // "ok" or the error's display text
  std::vector<std::string> lines;                                // log lines that must appear
  std::vector<std::string> absent;                               // and lines that must not
};

class BindingTest : public ::testing::Test {
 protected:
  // On virtual time the waits run on the simulated clock, which is why the rows can expect exact
  // figures such as "5000ms" in the log.
  BindingTest() : rt_(runtime::Runtime::Options{.worker_threads = 1, .virtual_time = true}) {}

  // Plays one row and turns its outcome into text, so success, a binding error and a failed
  // connect can all be compared with the same field.
  std::string run(const Script& script) {
    auto emulator = testing::recorder::RecorderEmulator::create(rt_, {});
    platform::ble::sim::SimBle sim;
    sim.add_peripheral(emulator);
    auto platform = sim.platform();
    if (script.rule) emulator->on_command(*script.rule);
    return rt_.block_on([&]() -> boost::asio::awaitable<std::string> {
      auto link = co_await ble::WinrtTransport::connect(*platform.gatt, "C0:FF:EE:00:00:01");
      if (!link) co_return "connect failed: " + link.error().display();
      // Sent before the hand-shake starts, so it already waits in the stream and is read ahead of
      // the answer.
      if (!script.binary.empty()) emulator->send_audio(script.binary);
      for (const auto& [at, text] : script.later) {
        // Captures of a coroutine lambda live in the closure, not in the coroutine. The closure is
        // therefore handed to spawn instead of being called here, where it would die at the end of
        // the loop body.
        auto send = [emulator, at, text]() -> boost::asio::awaitable<void> {
          co_await runtime::sleep(at);
          emulator->send_text(text);
        };
        (void)rt_.spawn(std::move(send));
      }
      if (script.end_link) {
        auto drop = [emulator]() -> boost::asio::awaitable<void> {
          co_await runtime::sleep(1s);
          emulator->end_link(platform::ble::sim::LinkEnd::disconnected);
        };
        (void)rt_.spawn(std::move(drop));
      }
      auto transport = ble::BleTransport::winrt(link->transport);
      RecorderDevice device{"C0:FF:EE:00:00:01", "Quorvelle-0001", transport};
      auto bound = co_await bind_and_init(device, link->stream, kCode);
      // Closes the link whatever the outcome, as the hand-shake leaves that to its caller. The
      // result is already held in `bound`.
      link->transport->disconnect();
      co_return bound ? std::string("ok") : bound.error().display();
    });
  }

  testing::LogCapture logs_;
  runtime::Runtime rt_;
};

TEST_F(BindingTest, TheAnswerDecidesAndEveryOtherEndingIsNamed) {
  // Recognised as a dropped link by its word and by its code 0x800704C7, so the hand-shake keeps
  // reading after this write error.
  const PlatformError dropped{platform::ble::codes::kOperationCancelled, "Disconnected"};
  // Neither the word nor the code 0x8007048F is a marker, so this error ends the hand-shake at
  // once, even with a refusal due at 1 s.
  const PlatformError refused{platform::ble::codes::kDeviceUnreachable, "unreachable"};
  // Expected when the link ends without an answer: the caller gets the original write error, not
  // the general "not received" one.
  const std::string write_error = "connection error: WINRT_ERROR: Disconnected (0x800704C7)";
  // The figures follow from the 500 ms settle and the 5 s window. When the link drops at 1 s, the
  // log says 500ms, and the one observed notification is the end-of-link item. The unrelated reply
  // at 4900 ms is also counted once, but the timeout still comes at 5000ms. In the row with spaces
  // and NUL, the length 12 is two spaces, nine characters and the NUL, which a plain literal would
  // lose.
  const std::vector<Script> scripts = {
      {"accepted",
       std::nullopt,
       {},
       {},
       false,
       "ok",
       {"[Quorvelle] binding ACK: received 'MCU&SK&OK'",
        "[Quorvelle] binding ACK: ok after 0ms observed_notifications=1"},
       {}},
      {"CR LF", CommandRule::when("APP&SK&").reply({"MCU&SK&OK\r\n"}), {}, {}, false, "ok", {}, {}},
      {"spaces and NUL",
       CommandRule::when("APP&SK&").reply({std::string("  MCU&SK&OK\0", 12)}),
       {},
       {},
       false,
       "ok",
       {},
       {}},
      {"refused",
       CommandRule::when("APP&SK&").reply({"MCU&SK&ERR"}),
       {},
       {},
       false,
       "binding code mismatch",
       {"[Quorvelle] binding ACK: received 'MCU&SK&ERR'"},
       {"delivered alongside BLE disconnect"}},
      {"suffix, lower case, then silence",
       CommandRule::when("APP&SK&").reply({"MCU&SK&OK!", "mcu&sk&ok"}),
       {},
       {},
       false,
       "connection error: BINDING_CODE_TIMEOUT",
       {"[Quorvelle] binding ACK: timeout after 5000ms observed_notifications=2"},
       {}},
      {"binary item skipped and counted",
       std::nullopt,
       {},
       {0xFF, 0x41, 0x80},
       false,
       "ok",
       {"[Quorvelle] binding ACK: skipping non-ASCII notification (3 bytes)",
        "[Quorvelle] binding ACK: ok after 0ms observed_notifications=2"},
       {}},
      {"unrelated reply, then silence",
       CommandRule::when("APP&SK&").reply({"MCU&BAT&80"}).after(4900ms),
       {},
       {},
       false,
       "connection error: BINDING_CODE_TIMEOUT",
       {"[Quorvelle] binding ACK: received 'MCU&BAT&80'",
        "[Quorvelle] binding ACK: timeout after 5000ms observed_notifications=1"},
       {}},
      {"disconnect-like write, then the refusal",
       CommandRule::when("APP&SK&").failing(dropped),
       {{1s, "MCU&SK&ERR"}},
       {},
       false,
       "binding code mismatch",
       {"[Quorvelle] binding ACK: send_command got disconnect-like error (WINRT_ERROR: "
        "Disconnected (0x800704C7))",
        "[Quorvelle] binding ACK: MCU&SK&ERR delivered alongside BLE disconnect"},
       {}},
      {"disconnect-like write, then the link's end",
       CommandRule::when("APP&SK&").failing(dropped),
       {},
       {},
       true,
       write_error,
       {"[Quorvelle] binding ACK: transport ended before ACK",
        "[Quorvelle] binding ACK: not received after 500ms observed_notifications=1"},
       {}},
      {"other write error",
       CommandRule::when("APP&SK&").failing(refused),
       {{1s, "MCU&SK&ERR"}},
       {},
       false,
       "connection error: WINRT_ERROR: unreachable (0x8007048F)",
       {},
       {"wait_start", "binding ACK: received"}},
  };
  for (const auto& script : scripts) {
    SCOPED_TRACE(script.name);
    // The capture is shared by all rows; without this, a line from an earlier row could satisfy
    // `lines` or break `absent`.
    logs_.clear();
    EXPECT_EQ(run(script), script.result);
    for (const auto& line : script.lines) EXPECT_TRUE(logs_.contains(line)) << line;
    for (const auto& line : script.absent) EXPECT_FALSE(logs_.contains(line)) << line;
    // The code is the recording key: it never reaches the log.
    EXPECT_EQ(logs_.first_mention(kCode), std::nullopt);
  }
}

// A transport whose writes all succeed and write nothing anywhere.
class QuietTransport final : public ble::Transport {
 public:
  // Success leaves no write error to report, so the test below sees the stream's own ending named.
  ble::AsyncResult<void> send_command(std::string) override { co_return ble::Result<void>{}; }
  ble::AsyncResult<void> write_bytes(ble::Bytes, std::uint8_t) override {
    co_return ble::Result<void>{};
  }
  // The test hands its own stream to the hand-shake, so nothing needs one from here.
  ble::AsyncResult<ble::NotificationStream> notifications() override {
    co_return std::unexpected(QuorvelleError::connection("none"));
  }
  ble::AsyncResult<void> disconnect() override { co_return ble::Result<void>{}; }
  bool is_available() const override { return true; }
  ble::AsyncResult<void> resubscribe_notifications() override { co_return ble::Result<void>{}; }
  ble::AsyncResult<void> subscribe_audio() override { co_return ble::Result<void>{}; }
  ble::AsyncResult<void> unsubscribe_audio() override { co_return ble::Result<void>{}; }
};

TEST_F(BindingTest, AStreamThatEndsBeforeAnyAnswerIsNotAnAnswer) {
  // The only sender is destroyed before the hand-shake starts, so its first read finds the stream
  // ended instead of waiting for the timeout.
  auto [tx, rx] = runtime::mpsc::channel<ble::GattNotification>(4);
  ble::NotificationStream stream(std::move(rx));
  QuietTransport transport;
  { auto gone = std::move(tx); }
  auto bound = rt_.block_on([&]() -> ble::AsyncResult<void> {
    RecorderDevice device{"D", std::nullopt, transport};
    co_return co_await bind_and_init(device, stream, kCode);
  });
  // A closed stream has its own error text, distinct from BINDING_CODE_TIMEOUT, which stands for a
  // stream still open when the window closed.
  EXPECT_EQ(bound.error().display(), "connection error: BINDING_CODE_ACK_NOT_RECEIVED");
  EXPECT_TRUE(logs_.contains("[Quorvelle] binding ACK: stream ended (device disconnected?)"));
}

TEST(DisconnectLikeErrors, AreRecognisedByTheirWordsInAnyCase) {
  // Each text hits a different marker: the word in capitals, both spellings of "cancelled", and
  // the hexadecimal code alone.
  for (std::string_view text : {"WINRT_ERROR: DISCONNECTED", "operation Canceled", "was cancelled",
                                "WINRT_ERROR: x (0x800704C7)"}) {
    EXPECT_TRUE(is_disconnect_like_error(text)) << text;
  }
  // "disconnect" is shorter than the marker "disconnected" and so does not match, and an empty
  // text contains no marker.
  for (std::string_view text : {"WINRT_ERROR: unreachable (0x8007048F)", "disconnect", ""}) {
    EXPECT_FALSE(is_disconnect_like_error(text)) << text;
  }
}

}  // namespace
}  // namespace tavio::quorvelle
