/*
 * Exercises a RecorderEmulator the way a phone app would, over a simulated Bluetooth LE adapter.
 * The fixture holds a runtime with virtual time, the simulator and the emulator; a test shapes a
 * RecorderDescription, passes it to start(), then runs a coroutine under block_on that opens a
 * link, binds it and trades text commands for replies. Replies arrive through next_text(), sound
 * and file frames through the link's separate audio channel, and the emulator's own logs and state
 * are read for what the host cannot see. start() has to come before a link is opened, because it
 * fills in the platform the link uses. Further tests cover loading descriptions from JSON, sending
 * a file over a TCP socket and laying out a USB volume.
 */
#include "testing/recorder/recorder_emulator.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <iterator>

#include "base/unique_fd.h"
#include "platform/ble/sim/sim_ble.h"
#include "plugins/quorvelle/protocol/chunk_check.h"
#include "plugins/quorvelle/protocol/gatt_layout.h"
#include "plugins/quorvelle/protocol/recording_key.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/recorder/recorder_audio.h"
#include "testing/recorder/recorder_link_for_test.h"
#include "testing/temp_dir.h"

namespace tavio::testing::recorder {
namespace {

namespace protocol = quorvelle::protocol;
using ble::GattStatus;
using ble::sim::LinkEnd;
using boost::asio::awaitable;
using namespace std::chrono_literals;

// The scan is expected to report this number as colon-separated hex bytes, "C0:FF:EE:00:00:01".
constexpr std::uint64_t kAddress = 0xC0FFEE000001;
// One code serves as the emulator's default binding code, the code the tests send to bind, and the
// key input for encrypt_recording. The JSON in the description file test spells out the same
// digits, so change both together.
const std::string kCode = "4815162342108161";

// Accepts either an ID3 tag or an MPEG frame sync, which is eleven set bits: a 0xFF byte, then a
// byte whose top three bits are set. For example 0xFB & 0xE0 is 0xE0, so FF FB passes. The size
// check comes first to keep the indexing in range.
bool looks_like_mp3(const Bytes& bytes) {
  return bytes.size() > 3 && ((bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3') ||
                              (bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0));
}

// Makes the half-second 440 Hz sample on first use and returns the same bytes afterwards, so
// comparisons in different places see equal data. If encoding fails the result is empty rather
// than an error, so a caller that needs real audio has to check it.
const Bytes& tone() {
  static const Bytes mp3 = [] {
    auto made = make_mp3(0.5, 440);
    return made ? *made : Bytes{};
  }();
  return mp3;
}

// Members are destroyed in reverse order of declaration, so the runtime, declared first, outlives
// the emulator that was created on it.
class RecorderEmulatorTest : public ::testing::Test {
 protected:
  RecorderEmulatorTest()
      : rt_(runtime::Runtime::Options{.worker_threads = 1, .virtual_time = true}) {}

  // Takes the description by value because it completes it and then moves it into the emulator. A
  // test that wants something from its description afterwards must pass a copy or read it
  // beforehand.
  void start(RecorderDescription description = {}) {
    // An empty code is replaced, so a test that leaves it unset still works with bound_link(); a
    // code set by the test is kept.
    if (description.binding_code.empty()) description.binding_code = kCode;
    emulator_ = RecorderEmulator::create(rt_, std::move(description));
    sim_.add_peripheral(emulator_);
    platform_ = sim_.platform();
  }

  // Opens a link, binds with kCode and reads the binding reply, so the next text a test receives
  // answers its own command. The checks are EXPECT rather than ASSERT because a failing ASSERT
  // uses a plain return, which a coroutine may not contain. Since binding is a write too, it
  // appears in the emulator's command log.
  awaitable<RecorderLinkForTest> bound_link() {
    auto link = co_await open_recorder_link_for_test(*platform_.gatt, kAddress);
    EXPECT_TRUE(link) << (link ? "" : link.error());
    const auto status = co_await link->send(protocol::format_bind_command(kCode));
    EXPECT_EQ(status, GattStatus::success);
    const auto reply = co_await link->next_text();
    EXPECT_EQ(reply, "MCU&SK&OK");
    co_return std::move(*link);
  }

  runtime::Runtime rt_;
  ble::sim::SimBle sim_;
  std::shared_ptr<RecorderEmulator> emulator_;
  ble::BlePlatform platform_;
};

TEST_F(RecorderEmulatorTest, ScanConnectBindAndAskForTheBattery) {
  RecorderDescription description;
  description.battery = 64;
  start(description);
  rt_.block_on([&]() -> awaitable<void> {
    auto adapters = co_await platform_.central->adapters();
    EXPECT_EQ(adapters->size(), 1u);
    // The event receiver is obtained before the scan starts, so the discovery cannot slip by
    // before anyone listens.
    auto events = co_await adapters->front()->events();
    const auto scanning = co_await adapters->front()->start_scan();
    EXPECT_TRUE(scanning);
    auto event = co_await runtime::timeout(1s, events->recv());
    // Two layers are tested: the outer one is empty when the second runs out, the inner one when
    // the channel yields no event. The same double check recurs wherever a receive is wrapped in a
    // timeout.
    EXPECT_TRUE(event && *event);
    EXPECT_EQ((**event).kind, ble::CentralEvent::Kind::device_discovered);
    EXPECT_EQ((**event).id, "C0:FF:EE:00:00:01");
    auto peripherals = co_await adapters->front()->peripherals();
    auto properties = co_await peripherals->front()->properties();
    EXPECT_EQ((*properties)->local_name, "Quorvelle-0001");
    EXPECT_EQ((*properties)->services,
              std::vector<std::string>{std::string(protocol::kServiceUuid)});

    auto link = co_await bound_link();
    EXPECT_TRUE(emulator_->bound());
    const auto sent = co_await link.send("APP&BAT");
    EXPECT_EQ(sent, GattStatus::success);
    const auto reply = co_await link.next_text();
    EXPECT_EQ(reply, "MCU&BAT&64");
    EXPECT_EQ(protocol::read_battery_report(*reply), 64);
  });
  // The log begins with the bind command that bound_link() sent, ahead of the battery query.
  EXPECT_EQ(emulator_->commands(), (std::vector<std::string>{"APP&SK&" + kCode, "APP&BAT"}));
}

TEST_F(RecorderEmulatorTest, RefusesAWrongOrRefusedBindingCode) {
  start();
  rt_.block_on([&]() -> awaitable<void> {
    // Opens the link without bound_link(), which would bind with the right code and expect
    // success.
    auto link = co_await open_recorder_link_for_test(*platform_.gatt, kAddress);
    (void)co_await link->send("APP&SK&0000000000000000");
    const auto wrong = co_await link->next_text();
    EXPECT_EQ(wrong, "MCU&SK&ERR");
    // From here even the correct code is turned down. The second attempt uses the same link, so a
    // wrong code must not have closed it.
    emulator_->refuse_binding(true);
    (void)co_await link->send("APP&SK&" + kCode);
    const auto refused = co_await link->next_text();
    EXPECT_EQ(refused, "MCU&SK&ERR");
  });
  EXPECT_FALSE(emulator_->bound());
}

// Each rule is matched by command prefix and replaces one part of the normal behaviour: the reply,
// its timing, or the outcome of the write itself. The rules are installed before the link opens,
// and none matches the bind command, so binding proceeds as usual.
TEST_F(RecorderEmulatorTest, ScriptedSilenceDelayFailureAndHang) {
  start();
  emulator_->on_command(CommandRule::when("APP&SPACE").silent());
  emulator_->on_command(CommandRule::when("APP&BAT").after(3s));
  emulator_->on_command(
      CommandRule::when("APP&FW").failing({ble::codes::kOperationCancelled, "cancelled"}));
  emulator_->on_command(CommandRule::when("APP&STE").with_status(GattStatus::access_denied));
  emulator_->on_command(CommandRule::when("APP&GET&USB").hanging());
  rt_.block_on([&]() -> awaitable<void> {
    auto link = co_await bound_link();
    (void)co_await link.send("APP&SPACE");
    const auto silent = co_await link.next_text(2s);
    EXPECT_EQ(silent, std::nullopt);

    const auto start = runtime::now();
    (void)co_await link.send("APP&BAT");
    // The reply is due 3 s after the command. The first wait covers 0 to 2 s and finds nothing;
    // the second covers 2 to 4 s and catches it. A wait that times out must therefore not lose a
    // later reply.
    const auto early = co_await link.next_text(2s);
    EXPECT_EQ(early, std::nullopt);  // past a 2 s limit
    const auto late = co_await link.next_text(2s);
    EXPECT_EQ(late, "MCU&BAT&87");
    EXPECT_GE(runtime::now() - start, 3s);

    // A failing write yields an error with a code and message and no GATT status, while the next
    // command's write completes and yields a status other than success. A caller has to handle
    // both forms.
    const auto failed = co_await link.send("APP&FW");
    EXPECT_EQ(failed.error().text(), "cancelled (0x800704C7)");
    const auto denied = co_await link.send("APP&STE");
    EXPECT_EQ(denied, GattStatus::access_denied);
    // This write never completes by itself, so the timeout is what ends the wait.
    const auto hung = co_await runtime::timeout(5s, link.send("APP&GET&USB"));
    EXPECT_FALSE(hung);
  });
  // Every write is in the log, in order, whatever became of it.
  const auto commands = emulator_->commands();
  // Skips the first entry, the bind command from bound_link().
  EXPECT_EQ(std::vector<std::string>(commands.begin() + 1, commands.end()),
            (std::vector<std::string>{"APP&SPACE", "APP&BAT", "APP&FW", "APP&STE", "APP&GET&USB"}));
}

TEST_F(RecorderEmulatorTest, EndsTheLinkInEachWay) {
  start();
  rt_.block_on([&]() -> awaitable<void> {
    {
      auto link = co_await bound_link();
      // An orderly end: the host gets a disconnected status, and a later write fails at once with
      // an unreachable error.
      emulator_->end_link(LinkEnd::disconnected);
      const auto status = co_await runtime::timeout(1s, link.statuses.recv());
      EXPECT_TRUE(status && *status && **status == ble::ConnectionStatus::disconnected);
      const auto after = co_await link.send("APP&BAT");
      EXPECT_EQ(after.error().code, ble::codes::kDeviceUnreachable);
    }
    {
      auto link = co_await bound_link();  // a new link after the old one ended
      // The opposite case: the host is told nothing. Writes hang, the device still reports
      // connected and no status event comes, so only a timeout reveals the loss.
      emulator_->end_link(LinkEnd::silent);
      const auto hung = co_await runtime::timeout(5s, link.send("APP&BAT"));
      EXPECT_FALSE(hung);
      EXPECT_EQ(link.device->connection_status(), ble::ConnectionStatus::connected);
      const auto no_status = co_await runtime::timeout(1s, link.statuses.recv());
      EXPECT_FALSE(no_status);
      (void)link.device->close();  // the host gives up on it
    }
    {
      auto link = co_await bound_link();
      (void)co_await link.send("APP&BLE&RESET");  // the recorder drops the link itself
      const auto status = co_await runtime::timeout(1s, link.statuses.recv());
      EXPECT_TRUE(status && *status);
      EXPECT_FALSE(emulator_->link_open());
    }
    {
      auto link = co_await bound_link();
      // The rule adds to the normal reply instead of replacing it: the recording's name still
      // arrives, then the link goes.
      auto rule = CommandRule::when("APP&STA").then_end(LinkEnd::unreachable);
      emulator_->on_command(std::move(rule));
      (void)co_await link.send("APP&STA");
      const auto started = co_await link.next_text();
      EXPECT_EQ(started, "MCU&STA&REC0001.mp3");
      // Gives the scripted end time to take effect after the reply, so the next write meets a dead
      // link.
      co_await runtime::sleep(1ms);
      const auto after = co_await link.send("APP&STO");
      EXPECT_FALSE(after);
    }
  });
}

TEST_F(RecorderEmulatorTest, FaultsFromADescriptionFileActAsScriptedOnes) {
  TempDir dir;
  // The commands mirror the builder calls of the scripted test, plus a limit on how often a rule
  // applies. The fail code is decimal because JSON has no hex: 2147943623 is 0x800704C7, the value
  // in the error text checked below. Status 3 has to come out as access_denied.
  const auto file = dir.write_file("faults.json", R"({"binding_code": "4815162342108161",
      "short_delivery": 100, "frame_interval_us": 1000,
      "files": [{"directory": "20240105", "name": "REC0001.mp3", "seconds": 10,
                 "encrypted": false}],
      "commands": [
        {"prefix": "APP&BAT", "replies": ["MCU&BAT&5"], "delay_ms": 3000, "times": 1},
        {"prefix": "APP&SPACE", "replies": []},
        {"prefix": "APP&FW", "fail": {"code": 2147943623, "message": "cancelled"}},
        {"prefix": "APP&STE", "status": 3},
        {"prefix": "APP&GET&USB", "hang": true},
        {"prefix": "APP&U&", "end_link": "disconnected", "end_after_ms": 50, "times": 1}]})");
  auto description = load_recorder_description(file);
  ASSERT_TRUE(description) << description.error();
  // Read before the description is moved into start(), since it is needed later to judge both
  // transfers.
  const std::size_t stored = description->files.at(0).stored.size();
  start(std::move(*description));
  rt_.block_on([&]() -> awaitable<void> {
    auto link = co_await bound_link();
    (void)co_await link.send("APP&BAT");
    const auto early = co_await link.next_text(2s);
    EXPECT_EQ(early, std::nullopt);
    const auto late = co_await link.next_text(2s);
    EXPECT_EQ(late, "MCU&BAT&5");
    (void)co_await link.send("APP&BAT");  // the rule was for once
    const auto own = co_await link.next_text();
    EXPECT_EQ(own, "MCU&BAT&87");
    (void)co_await link.send("APP&SPACE");
    const auto silent = co_await link.next_text(2s);
    EXPECT_EQ(silent, std::nullopt);
    const auto failed = co_await link.send("APP&FW");
    EXPECT_EQ(failed.error().text(), "cancelled (0x800704C7)");
    const auto denied = co_await link.send("APP&STE");
    EXPECT_EQ(denied, GattStatus::access_denied);
    const auto hung = co_await runtime::timeout(5s, link.send("APP&GET&USB"));
    EXPECT_FALSE(hung);

    // A transfer cut off 50 ms in: the link goes down while its frames still come.
    const auto command = protocol::format_file_transfer_command("20240105", "REC0001.mp3");
    (void)co_await link.send(command);
    const auto header = co_await link.next_text();
    // The header announces the full stored size even though short_delivery holds back 100 bytes;
    // only the frames fall short.
    EXPECT_EQ(header, "MCU&U&" + std::to_string(stored));
    std::size_t received = 0;
    // Frames carry no end mark here, so the loop stops when none arrives for a second or the
    // channel ends.
    for (;;) {
      auto frame = co_await runtime::timeout(1s, link.audio.recv());
      if (!frame || !*frame) break;
      received += (*frame)->size();
    }
    EXPECT_GT(received, 0u);
    // Being below stored - 100 matters: a transfer that was merely short would give exactly that
    // number, so only a link cut in mid-file passes.
    EXPECT_LT(received, stored - 100);
    EXPECT_FALSE(emulator_->link_open());

    // The next link gets the whole file but the described 100 bytes.
    auto again = co_await bound_link();
    (void)co_await again.send(command);
    const auto second_header = co_await again.next_text();
    EXPECT_EQ(second_header, "MCU&U&" + std::to_string(stored));
    received = 0;
    for (;;) {
      auto frame = co_await runtime::timeout(1s, again.audio.recv());
      if (!frame || !*frame) break;
      received += (*frame)->size();
    }
    // The rule that ended the link applied once and is used up, so this transfer runs to its end
    // and is short by the described 100 bytes only.
    EXPECT_EQ(received, stored - 100);
  });
}

// Checks that a bad description is refused with an error naming the exact place, such as
// commands[0].status, so that a typing mistake in a fault file cannot pass as a rule that does
// nothing.
TEST(RecorderDescriptionFaults, RefusesMalformedRules) {
  TempDir dir;
  struct Case {
    const char* json;
    const char* error;
  };
  for (const auto& c : {
           Case{R"({"commands": {"prefix": "APP&BAT"}})", "commands: must be a list"},
           Case{R"({"commands": [{"prefix": ""}]})", "commands[0].prefix: must not be empty"},
           Case{R"({"commands": [{"prefix": "A", "status": 9}]})",
                "commands[0].status: must be 0 to 3"},
           Case{R"({"commands": [{"prefix": "A", "end_link": "gone"}]})",
                "commands[0].end_link: must be \"disconnected\", \"silent\" or \"unreachable\""},
           Case{R"({"commands": [{"prefix": "A", "fail": {"why": 1}}]})",
                "commands[0].fail: unknown key \"why\""},
           Case{R"({"commands": [{"prefix": "A", "delay": 1}]})",
                "commands[0]: unknown key \"delay\""},
           Case{R"({"short_delivery": "100"})", "recorder.short_delivery: wrong type or range"},
       }) {
    // Adds the JSON to any failure message, as the loop's assertions would otherwise not tell
    // which case failed.
    SCOPED_TRACE(c.json);
    const auto loaded = load_recorder_description(dir.write_file("bad.json", c.json));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), c.error);
  }
  // The counterpart to the bad cases: two well-formed top-level settings load and keep their
  // values.
  const auto refusing = load_recorder_description(
      dir.write_file("refuse.json", R"({"refuse_binding": true, "short_delivery": 7})"));
  ASSERT_TRUE(refusing) << refusing.error();
  EXPECT_TRUE(refusing->refuse_binding);
  EXPECT_EQ(refusing->short_delivery, 7u);
}

// Nothing was asked for here, so the emulator has to push both on its own, and each must arrive in
// its own channel.
TEST_F(RecorderEmulatorTest, UnsolicitedTextsAndAudioReachTheirCharacteristics) {
  start();
  rt_.block_on([&]() -> awaitable<void> {
    auto link = co_await bound_link();
    emulator_->send_text("MCU&USB&1");
    emulator_->send_audio(Bytes{1, 2, 3});
    const auto text = co_await link.next_text();
    EXPECT_EQ(text, "MCU&USB&1");
    const auto audio = co_await runtime::timeout(1s, link.audio.recv());
    EXPECT_TRUE(audio && *audio && **audio == (Bytes{1, 2, 3}));
  });
}

TEST_F(RecorderEmulatorTest, RecordsByItselfOnceAfterTheAppBound) {
  RecorderDescription description;
  description.self_record_after_ms = 1000;
  description.self_record_ms = 2000;
  start(description);
  rt_.block_on([&]() -> awaitable<void> {
    // The delay runs from the binding, not from the link.
    auto link = co_await open_recorder_link_for_test(*platform_.gatt, kAddress);
    // Waiting 3 s, three times the configured delay, shows that an unbound link does not start the
    // countdown.
    const auto before_binding = co_await link->next_text(3000ms);
    EXPECT_EQ(before_binding, std::nullopt);
    (void)co_await link->send(protocol::format_bind_command(kCode));
    const auto bound = co_await link->next_text();
    EXPECT_EQ(bound, "MCU&SK&OK");
    // Together the two waits bracket the 1000 ms delay: silence up to 990 ms, then the start text
    // by 1010 ms.
    const auto early = co_await link->next_text(990ms);
    EXPECT_EQ(early, std::nullopt);
    const auto started = co_await link->next_text(20ms);
    EXPECT_EQ(started, "MCU&STA&REC0001.mp3");
    EXPECT_EQ(emulator_->state().state, 1);
    // Runs from the start text, so 2010 ms leaves 10 ms of slack over the 2000 ms recording.
    const auto stopped = co_await link->next_text(2010ms);
    EXPECT_EQ(stopped, "MCU&STO");
    EXPECT_EQ(emulator_->state().state, 0);
    // A second binding starts nothing more.
    (void)co_await link->send(protocol::format_bind_command(kCode));
    const auto rebound = co_await link->next_text();
    EXPECT_EQ(rebound, "MCU&SK&OK");
    // Five seconds exceeds the delay and recording length together, 3 s, so a second self-started
    // recording would show up.
    const auto later = co_await link->next_text(5000ms);
    EXPECT_EQ(later, std::nullopt);
  });
}

// Counts the frames already queued without waiting for more, and removes them, so each call counts
// only what came since the previous one.
std::size_t drain(runtime::mpsc::Receiver<Bytes>& frames) {
  std::size_t count = 0;
  while (frames.try_recv()) ++count;
  return count;
}

TEST_F(RecorderEmulatorTest, StreamsLiveAudioWhileRecording) {
  RecorderDescription description;
  description.live_audio = Bytes(1000, 0x5A);
  description.frame_bytes = 100;
  description.live_frame_interval_ms = 20;
  start(description);
  rt_.block_on([&]() -> awaitable<void> {
    auto link = co_await bound_link();
    (void)co_await link.send("APP&STA");
    // With a frame every 20 ms and the first one interval after the start, ticks at 20 to 200 ms
    // give ten frames. The odd 10 ms ends the sleep between two ticks, so the count does not
    // depend on which of two simultaneous timers fires first.
    co_await runtime::sleep(210ms);
    EXPECT_EQ(drain(link.audio), 10u);
    (void)co_await link.send("APP&PAU");
    co_await runtime::sleep(200ms);
    EXPECT_EQ(drain(link.audio), 0u);
    (void)co_await link.send("APP&RESU");
    co_await runtime::sleep(50ms);
    // Ticks at 20 and 40 ms after resuming give two frames. That makes twelve of 100 bytes, more
    // than the 1000 bytes of live audio, so streaming must not stop when the audio runs out.
    EXPECT_EQ(drain(link.audio), 2u);
    (void)co_await link.send("APP&STO");
    co_await runtime::sleep(100ms);
    EXPECT_EQ(drain(link.audio), 0u);
  });
}

// The log a test aligns frames against: each recording under its name, the frames that went
// onto a link by number, those sent with no link open counted apart.
TEST_F(RecorderEmulatorTest, LogsEachRecordingsLiveFramesByNumber) {
  RecorderDescription description;
  description.live_audio = Bytes(4000, 0);
  description.frame_bytes = 4;
  description.live_frame_interval_ms = 20;
  start(description);
  rt_.block_on([&]() -> awaitable<void> {
    auto link = co_await bound_link();
    (void)co_await link.send("APP&STA");
    co_await runtime::sleep(110ms);
    // A start while recording: the recorder goes on under a new name.
    (void)co_await link.send("APP&STA");
    co_await runtime::sleep(50ms);
    // Only the link ends; the recording goes on. Its frames from now on count as off the link.
    emulator_->end_link(LinkEnd::disconnected);
    co_await runtime::sleep(60ms);
    // Stops the recording at the device, since no link is left to carry a stop command. The sleep
    // that follows would let further frames raise the count if the stream had not ended.
    emulator_->press_stop();
    co_await runtime::sleep(100ms);
  });
  const auto log = emulator_->live_recordings();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].name, "REC0001.mp3");
  EXPECT_EQ(log[0].frames_on_link, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(log[0].frames_off_link, 0u);
  EXPECT_TRUE(log[0].ended);
  EXPECT_EQ(log[1].name, "REC0002.mp3");
  // Numbering continues from the first recording instead of restarting at 0. Counted from the
  // second start, ticks at 20 and 40 ms fall within the 50 ms the link lasts; those at 60, 80 and
  // 100 ms fall before the stop at 110 ms.
  EXPECT_EQ(log[1].frames_on_link, (std::vector<std::uint64_t>{5, 6}));
  EXPECT_EQ(log[1].frames_off_link, 3u);
  EXPECT_TRUE(log[1].ended);
}

TEST_F(RecorderEmulatorTest, WithoutAudioCharacteristicLinksAndDropsAudio) {
  RecorderDescription description;
  description.audio_characteristic = false;
  start(description);
  rt_.block_on([&]() -> awaitable<void> {
    auto link = co_await bound_link();
    EXPECT_EQ(link.audio_notify, nullptr);
    emulator_->send_audio(Bytes{1});
    const auto audio = co_await runtime::timeout(1s, link.audio.recv());
    // Either a timeout or an ended channel will do, as both mean that no frame was delivered.
    EXPECT_TRUE(!audio || !*audio);
  });
}

// Builds a session with a fixed date and id that the tests repeat in their commands. Chunk names
// are the zero-padded index, so the second chunk is "000001.mp3.enc", and each chunk is encrypted
// under kCode.
ChunkedSession session_of(std::vector<Bytes> plain_chunks) {
  ChunkedSession session{"2024-01-05", "20240105_093000", {}};
  for (std::size_t i = 0; i < plain_chunks.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%06zu.mp3.enc", i);
    session.chunks.push_back({name, encrypt_recording(plain_chunks[i], kCode)});
  }
  return session;
}

TEST_F(RecorderEmulatorTest, ListsSessionsAndDeliversAnEncryptedChunkWithItsCrc) {
  // tone() is empty when encoding fails, and comparing empty chunks would prove nothing, so the
  // test stops here in that case.
  ASSERT_TRUE(looks_like_mp3(tone()));
  RecorderDescription description;
  description.sessions.push_back(session_of({tone(), tone()}));
  start(description);
  rt_.block_on([&]() -> awaitable<void> {
    auto link = co_await bound_link();
    (void)co_await link.send("APP&LIST_SESS&2024-01-05");
    auto line = co_await link.next_text();
    EXPECT_EQ(line, "MCU&SESS&2024-01-05&20240105_093000");
    line = co_await link.next_text();
    EXPECT_TRUE(line && line->starts_with("MCU&SESS_SUM&2024-01-05&1&"));

    (void)co_await link.send("APP&LIST_CHUNK&2024-01-05&20240105_093000");
    line = co_await link.next_text();
    EXPECT_TRUE(line && line->starts_with("MCU&CHUNK&2024-01-05&20240105_093000&000000.mp3.enc&"));

    (void)co_await link.send("APP&U_CHUNK&2024-01-05&20240105_093000&000001.mp3.enc");
    std::optional<std::string> length;
    // The chunk list may still have unread lines, so these are skipped until the transfer's
    // header. A timeout also leaves the loop, and the length check below then fails.
    while (true) {
      line = co_await link.next_text();
      if (!line || line->starts_with("MCU&U_CHUNK&")) break;
    }
    length = line;
    const auto crc_line = co_await link.next_text(5s);
    EXPECT_TRUE(crc_line && crc_line->starts_with("MCU&CRC&"));
    Bytes received;
    // The CRC text marks the end of the chunk, so by now the frames are expected to be queued and
    // can be taken without waiting.
    while (auto frame = link.audio.try_recv())
      received.insert(received.end(), frame->begin(), frame->end());
    EXPECT_EQ(length, "MCU&U_CHUNK&" + std::to_string(received.size()));

    // Drops the eight characters of "MCU&CRC&", leaving the checksum.
    const auto crc = crc_line->substr(8);
    const auto key = protocol::validate_binding_code(kCode);
    const auto plain = protocol::decrypt_chunk(*key, {"1", received, crc, true});
    EXPECT_TRUE(plain);
    EXPECT_EQ(*plain, tone());

    emulator_->short_delivery(100);
    (void)co_await link.send("APP&U_CHUNK&2024-01-05&20240105_093000&000000.mp3.enc");
    const auto announced = co_await link.next_text();
    (void)co_await link.next_text(5s);  // the CRC
    Bytes shorter;
    while (auto frame = link.audio.try_recv())
      shorter.insert(shorter.end(), frame->begin(), frame->end());
    // The header keeps the true length, so it exceeds the bytes delivered by the 100 withheld.
    EXPECT_EQ(announced, "MCU&U_CHUNK&" + std::to_string(shorter.size() + 100));

    (void)co_await link.send("APP&U_CHUNK&2024-01-05&20240105_093000&000009.mp3.enc");
    const auto refused = co_await link.next_text();
    EXPECT_EQ(refused, "MCU&U_CHUNK&ERR");
    (void)co_await link.send("APP&D_SESS&2024-01-05&20240105_093000");
    const auto deleted = co_await link.next_text();
    EXPECT_EQ(deleted, "MCU&D_SESS&OK&2024-01-05&20240105_093000");
  });
  EXPECT_TRUE(emulator_->state().sessions.empty());
}

// The client socket is connected before the commands are sent and read only after the coroutine is
// done, so the file's bytes wait in the socket buffers meanwhile.
TEST_F(RecorderEmulatorTest, SendsAFileOverTheWifiSocketWithItsEndMarker) {
  RecorderDescription description;
  description.files.push_back({"20240105", "REC0001.mp3", encrypt_recording(tone(), kCode)});
  start(description);
  const std::string endpoint = emulator_->wifi_endpoint();
  const auto port = static_cast<std::uint16_t>(std::stoi(endpoint.substr(endpoint.find(':') + 1)));
  UniqueFd client(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  rt_.block_on([&]() -> awaitable<void> {
    auto link = co_await bound_link();
    (void)co_await link.send("APP&WIFIO");
    (void)co_await link.send("APP&WIFI");
    (void)co_await link.send("APP&WIFIS");
    // Three commands were sent without reading in between, so their replies must queue up in the
    // order of the commands.
    const auto on = co_await link.next_text();
    const auto credentials = co_await link.next_text();
    const auto status = co_await link.next_text();
    EXPECT_EQ(on, "MCU&WIFIO");
    EXPECT_EQ(credentials, "MCU&WIFI&Quorvelle-0001&wifi-pass-0001");
    EXPECT_EQ(status, "MCU&WIFIS&2");
    // Wi-Fi mode: a request gives its length alone; the switch sends the bytes.
    (void)co_await link.send("APP&U&WIFI");
    const auto ack = co_await link.next_text();
    EXPECT_EQ(ack, "MCU&U&WIFI");
    (void)co_await link.send(protocol::format_file_transfer_command("20240105", "REC0001.mp3"));
    const auto header = co_await link.next_text();
    EXPECT_EQ(header, "MCU&U&LEN&" + std::to_string(encrypt_recording(tone(), kCode).size()));
    (void)co_await link.send("APP&U&WIFI");
    const auto second_ack = co_await link.next_text();
    EXPECT_EQ(second_ack, "MCU&U&WIFI");
  });

  // Encrypts the sample again and compares byte for byte, which relies on encryption giving the
  // same output for the same input and code.
  const Bytes expected = encrypt_recording(tone(), kCode);
  Bytes received;
  std::uint8_t buffer[4096];
  // This is a kernel socket, outside the runtime's clock, so the limit is five real seconds. It
  // turns missing data into a failure instead of a test that never ends.
  timeval limit{5, 0};
  ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // TCP may hand over the data in pieces of any size, so reading goes on until the file and its
  // five-byte end marker are in, or until recv reports a close, an error or the time limit.
  while (received.size() < expected.size() + 5) {
    const auto n = ::recv(client.get(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.insert(received.end(), buffer, buffer + n);
  }
  ASSERT_EQ(received.size(), expected.size() + 5);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), received.begin()));
  EXPECT_EQ(Bytes(received.end() - 5, received.end()), (Bytes{0xBA, 0x5A, 0x02, 0x8F, 0x04}));
}

// A hotspot set up while a file streams over Bluetooth LE: the set-up's replies come at once,
// and switching the request to Wi-Fi ends the frames (no "MCU&OFF" is sent for them).
TEST_F(RecorderEmulatorTest, ATransferBesideTheRepliesEndsWhenItsRequestSwitchesToWifi) {
  RecorderDescription description;
  description.transfers_beside_replies = true;
  description.frame_interval_us = 100'000;  // 180 bytes every 100 ms: 20 s for this file
  description.files.push_back({"20240105", "REC0001.mp3", Bytes(36'000, 3)});
  start(description);
  rt_.block_on([&]() -> awaitable<void> {
    auto link = co_await bound_link();
    (void)co_await link.send("APP&U&20240105&REC0001.mp3");
    EXPECT_EQ(co_await link.next_text(), "MCU&U&36000");
    (void)co_await link.send("APP&WIFIO");
    // The reply comes within a second while the transfer has about 20 s to go, so it cannot have
    // waited for the last frame.
    EXPECT_EQ(co_await link.next_text(1s), "MCU&WIFIO");
    (void)co_await link.send("APP&U&WIFI");
    EXPECT_EQ(co_await link.next_text(1s), "MCU&U&WIFI");
    // Waits three times as long as the whole transfer would take, so a text sent at its end would
    // be noticed.
    EXPECT_EQ(co_await link.next_text(60s), std::nullopt);
  });
}

// Plain files go to RECORD/directory/name, and session chunks to RECORD/date/sess_id/chunk. The
// sizes, 3 and 32 bytes, differ so that a mix-up of the two would show.
TEST_F(RecorderEmulatorTest, LaysOutItsUsbVolume) {
  RecorderDescription description;
  description.files.push_back({"20240105", "REC0001.mp3", Bytes{1, 2, 3}});
  description.sessions.push_back(
      {"2024-01-05", "20240105_093000", {{"000000.mp3.enc", Bytes(32, 7)}}});
  start(description);
  TempDir volume;
  emulator_->lay_out_usb_volume(volume.path());
  EXPECT_TRUE(std::filesystem::is_directory(volume.path() / "RECORD"));
  EXPECT_EQ(std::filesystem::file_size(volume.path() / "RECORD/20240105/REC0001.mp3"), 3u);
  EXPECT_EQ(std::filesystem::file_size(volume.path() /
                                       "RECORD/2024-01-05/sess_20240105_093000/000000.mp3.enc"),
            32u);
}

}  // namespace
}  // namespace tavio::testing::recorder
