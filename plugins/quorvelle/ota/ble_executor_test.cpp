// The firmware transfer against the recorder emulator, on virtual time.
#include "plugins/quorvelle/ota/ble_executor.h"

#include <optional>

#include "plugins/quorvelle/ota/ota_fixture_for_test.h"
#include "runtime/join_handle.h"
#include "runtime/runtime.h"

namespace tavio::quorvelle::ota {
namespace {

using boost::asio::awaitable;

// The error an emulated write fails with in the retry test; its text comes back there as
// "connection error: boom".
const platform::ble::PlatformError kBoom{0x80004005, "boom"};

class BleOtaTest : public OtaFixture {
 protected:
  struct Run {
    // Starts as an error, so a run that gives up for want of a central link cannot pass for a
    // success.
    TransferResult result = std::unexpected(QuorvelleError::internal("not run"));
    std::vector<OtaProgress> progress;
    runtime::Duration took{};
  };

  // One transfer; `beside` runs next to it and is stopped when it ends.
  Run transfer(std::vector<std::uint8_t> image, runtime::CancellationToken cancel = {},
               std::function<awaitable<void>()> beside = {}) {
    // A test that has already called fresh_recorder() keeps that emulator, with the rules it put
    // on it; otherwise one is started here.
    if (!emulator_) start();
    Run out;
    rt_.block_on([&]() -> awaitable<void> {
      auto link = co_await central_link();
      if (!link) {
        ADD_FAILURE() << "no central link";
        co_return;
      }
      // Nothing reads this channel until the transfer has ended, so at most 16 progress messages
      // survive a run and sends beyond that find it full.
      auto [progress_tx, progress_rx] = runtime::mpsc::channel<OtaProgress>(16);
      runtime::JoinHandle<void> side;
      if (beside) side = rt_.spawn(beside());
      // The clock runs around run_ble_ota alone; connecting, disconnecting and the closing sleep
      // do not count towards `took`.
      const auto begun = runtime::now();
      out.result = co_await run_ble_ota(std::move(image), link, std::move(progress_tx), cancel);
      out.took = runtime::now() - begun;
      // Stops a companion that is still waiting, for instance for a write count the transfer never
      // reached.
      side.abort();
      while (auto p = progress_rx.try_recv()) out.progress.push_back(*p);
      co_await link->disconnect();
      co_await runtime::sleep(1s);
    });
    return out;
  }

  // Keeps the writes made with response, in the order sent, so that a test can check the first
  // against the start command and the last against the completion command.
  std::vector<std::string> texts_sent() const {
    std::vector<std::string> out;
    for (const auto& w : emulator_->writes()) {
      if (w.option == platform::ble::WriteOption::with_response) out.push_back(w.text());
    }
    return out;
  }
};

// Folds success and failure into one string, which lets each table state its expected outcome in a
// single column.
std::string error_text(const TransferResult& result) {
  return result ? "success" : result.error().display();
}

// Each case alters one part of the recorder's side of the dialogue and checks the result, the
// frames, the time and the log. An image of 245 bytes is one byte more than a full frame of 244,
// the smallest that needs a second frame.
TEST_F(BleOtaTest, DialogueTable) {
  struct Case {
    std::string name;
    std::size_t size;
    std::vector<CommandRule> rules;
    std::optional<std::uint64_t> reject_after;
    // Expected frame sizes in order. Empty both for an empty image, which still succeeds, and for
    // a handshake that never gets its ready reply, where no frame may go out.
    std::vector<std::size_t> frames;
    std::string outcome;  // "success" or the error's display text
    // A lower bound in virtual time: 100 ms is two frame gaps of 50 ms, while 10 s and 30 s are
    // the handshake and completion limits run to their end.
    runtime::Duration took_at_least{};
    std::string log;  // a line the run must log
  };
  const std::vector<Case> cases = {
      {"two frames",
       245,
       {},
       {},
       {244, 1},
       "success",
       100ms,
       "[OTA] Transfer completed successfully"},
      {"empty image", 0, {}, {}, {}, "success", 0ms, "[OTA] All frames sent (0 bytes)"},
      {"an acknowledgement is no ready reply",
       245,
       {CommandRule::when("APP&OTA&").reply({"MCU&OTA&1"})},
       {},
       {},
       "OTA start handshake timed out",
       10s,
       "[OTA] Sent APP&OTA&245"},
      {"rejected at the end",
       245,
       {CommandRule::when("APP&OT&OVER").reply({"MCU&BAT&50", "MCU&OT&ERR"})},
       {},
       {244, 1},
       "OTA device error: device rejected firmware (MCU&OT&ERR)",
       100ms,
       "[OTA] Ignoring non-OTA completion notification: 'MCU&BAT&50'"},
      {"no verdict",
       245,
       {CommandRule::when("APP&OT&OVER").silent()},
       {},
       {244, 1},
       "OTA completion timed out",
       30s,
       "[OTA] Waiting for completion response (timeout=30s)..."},
      {"verdict with trailing white space",
       245,
       {CommandRule::when("APP&OT&OVER").reply({"MCU&OT&OVER2", "MCU&OT&OVER \r\n"})},
       {},
       {244, 1},
       "success",
       100ms,
       "[OTA] Ignoring non-OTA completion notification: 'MCU&OT&OVER2'"},
      // The listener only logs the rejection; the frames go on and the verdict reports it.
      {"rejected mid-way",
       245,
       {},
       1,
       {244, 1},
       "OTA device error: device rejected firmware (MCU&OT&ERR)",
       100ms,
       "[OTA] MCU&OT&ERR received during frame transfer phase!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a line logged by an earlier case would satisfy the search for this one's.
    logs_.clear();
    fresh_recorder();
    for (const auto& rule : c.rules) emulator_->on_command(rule);
    if (c.reject_after) emulator_->reject_firmware_after(*c.reject_after);
    const auto run = transfer(numbered_image(c.size));
    EXPECT_EQ(error_text(run.result), c.outcome);
    EXPECT_EQ(frame_sizes(), c.frames);
    EXPECT_GE(run.took, c.took_at_least);
    EXPECT_GE(mentions(c.log), 1u) << c.log;
    const auto sent = texts_sent();
    // Fatal because front() and back() on an empty vector are undefined; it ends the whole test,
    // not just this case.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "APP&OTA&" + std::to_string(c.size));
    // A short run sends too few progress messages to fill the channel, so the last one read is the
    // final one and must show the full size, 0 of 0 for the empty image.
    if (run.result) {
      EXPECT_EQ(run.result->total_bytes, c.size);
      EXPECT_EQ(sent.back(), "APP&OT&OVER");
      ASSERT_FALSE(run.progress.empty());
      EXPECT_EQ(run.progress.back().bytes_sent, c.size);
      EXPECT_EQ(run.progress.back().total_bytes, c.size);
    }
  }
}

// 131,072 bytes make 537 full frames and one of 44 bytes. 268 frames carry 65,392 bytes and 269
// carry 65,636, so the first 64 KiB boundary is passed by frame 269. The second is met exactly by
// the last frame, and the pause follows even there.
TEST_F(BleOtaTest, PausesAfterTheFramesThatPassEachEraseBlock) {
  const auto run = transfer(numbered_image(131'072));
  ASSERT_TRUE(run.result) << run.result.error().display();
  EXPECT_EQ(frame_sizes().size(), 538u);
  EXPECT_EQ(mentions("[OTA] Crossed 64KB flash erase boundary (frame 269/538) — pausing 800ms"),
            1u);
  EXPECT_EQ(mentions("[OTA] Crossed 128KB flash erase boundary (frame 538/538) — pausing 800ms"),
            1u);
  EXPECT_EQ(mentions("[OTA] Crossed"), 2u);
  // 538 frame gaps of 50 ms and two erase pauses.
  EXPECT_GE(run.took, 538 * 50ms + 1600ms);
  EXPECT_GE(mentions("[OTA] progress 100% transferred=131072/131072 bytes"), 1u);
  // One progress message per 500 ms: nobody reads them here, so the 16 places fill up and the
  // rest, the final one included, are lost without harm to the transfer.
  EXPECT_EQ(run.progress.size(), 16u);
  EXPECT_EQ(run.progress.front().total_bytes, 131'072u);
  // At least 28.5 s of transfer at one message per 500 ms gives over 50 messages for 16 places.
  EXPECT_GE(mentions("[OTA] Failed to send progress update: no available capacity"), 1u);
  EXPECT_EQ(mentions("[OTA] Failed to send final progress update: no available capacity"), 1u);
  // One acknowledgement per 16 full frames: 538 / 16 is 33, and the last 10 frames earn none. This
  // 16 has nothing to do with the channel's 16 places.
  EXPECT_EQ(run.result->acks_received, 538u / 16);

  fresh_recorder();
  logs_.clear();
  // Just under 65,536 bytes, so no boundary is reached and no pause may be logged.
  const auto short_run = transfer(numbered_image(65'000));
  ASSERT_TRUE(short_run.result) << short_run.result.error().display();
  EXPECT_EQ(mentions("[OTA] Crossed"), 0u);
}

// A write that times out costs 5 s and is tried up to five times, with a back-off that doubles
// from 200 ms. Two time-outs give 5000 + 200 + 5000 + 400 = 10,600 ms before the third attempt
// goes through. Five give 25,000 ms of waiting plus 200 + 400 + 800 + 1600 ms of back-off, 28,000
// ms in all. A refused write ends the transfer at its first attempt.
TEST_F(BleOtaTest, WriteTimeoutsAreRetriedWithBackoffOtherFailuresAreNot) {
  struct Case {
    std::string name;
    CommandRule rule;
    std::string outcome;
    std::vector<std::string> logs;
    // One "stalled" line per attempt that timed out, the last included; a refused write logs none.
    std::size_t warn_lines;
  };
  const std::vector<Case> cases = {
      {"two time-outs, then through",
       CommandRule::when("F1:").hanging().only(2),
       "success",
       {"[OTA] Frame 1/2 stalled (attempt 1/5): BLE write timed out after 5s (244 bytes). "
        "transferred=0/245 "
        "bytes, acks=0, t+5000ms since transfer start. Retrying after 200ms backoff.",
        "[OTA] Frame 1/2 stalled (attempt 2/5): BLE write timed out after 5s (244 bytes). "
        "transferred=0/245 "
        "bytes, acks=0, t+10200ms since transfer start. Retrying after 400ms backoff.",
        "[OTA] Frame 1/2 recovered after 3 attempt(s) in 10600ms (transferred=0/245 bytes",
        "[OTA] Phase 2 retry summary: 2 retries across 1 frame(s) (total frames: 2"},
       2},
      {"five time-outs",
       CommandRule::when("F1:").hanging(),
       "OTA frame write failed: BLE write timed out after 5s (244 bytes)",
       {"[OTA] Frame 1/2 stalled (attempt 5/5): BLE write timed out after 5s (244 bytes)",
        "No retries left.", "[OTA] Frame 1/2 write exhausted after 5 attempts in 28000ms"},
       5},
      {"a refused write",
       CommandRule::when("F1:").failing(kBoom),
       "OTA frame write failed: connection error: boom",
       {"[OTA] Frame 1/2 write failed with non-retryable error (attempt 1/5): connection error: "
        "boom"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    fresh_recorder();
    emulator_->on_command(c.rule);
    const auto run = transfer(numbered_image(245));
    EXPECT_EQ(error_text(run.result), c.outcome);
    for (const auto& line : c.logs) EXPECT_EQ(mentions(line), 1u) << line;
    EXPECT_EQ(mentions("stalled (attempt"), c.warn_lines);
  }
}

TEST_F(BleOtaTest, CancelIsHonouredUntilTheLastFrameAndNotDuringCompletion) {
  struct Case {
    std::string name;
    std::size_t size;
    std::optional<CommandRule> rule;
    // Counts commands and frames alike. 2 is the start command and the first frame, which hangs
    // but still counts as sent; 4 is the start command, two frames and APP&OT&OVER, after which
    // cancelling no longer changes the outcome.
    std::size_t cancel_after_writes;  // 0: cancelled before the run
    std::string outcome;
    std::size_t frames;
  };
  // Two blocks rather than one, so that 269 frames remain after the first pause and stopping there
  // can be told from finishing.
  const std::size_t two_blocks = 2 * 65'536;
  const std::vector<Case> cases = {
      // The handshake still runs: the recorder has been told and must be answered.
      {"before the run", 245, std::nullopt, 0, "OTA cancelled", 0},
      {"during a back-off", 245, CommandRule::when("F1:").hanging().only(1), 2, "OTA cancelled", 1},
      // 1 command and 269 frames: the 269th passes 64 KiB and the pause begins.
      {"during an erase pause", two_blocks, std::nullopt, 270, "OTA cancelled", 269},
      {"once APP&OT&OVER is out", 245, std::nullopt, 4, "success", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_recorder();
    if (c.rule) emulator_->on_command(*c.rule);
    // A new token for each case, since a cancelled one would stop the next transfer as well.
    runtime::CancellationToken cancel;
    std::function<awaitable<void>()> beside;
    if (c.cancel_after_writes == 0) {
      cancel.cancel();
    } else {
      // The token is captured by value; the test relies on its copies sharing one state, so that
      // cancelling this copy reaches the transfer. The lambda is not a coroutine itself but hands
      // on the one after_writes returns, so its captures need not outlive the call.
      beside = [this, cancel, n = c.cancel_after_writes]() {
        return after_writes(n, [cancel] { cancel.cancel(); });
      };
    }
    const auto run = transfer(numbered_image(c.size), cancel, beside);
    EXPECT_EQ(error_text(run.result), c.outcome);
    EXPECT_EQ(frame_sizes().size(), c.frames);
    EXPECT_EQ(texts_sent().front(), "APP&OTA&" + std::to_string(c.size));
  }
}

// With fewer than 16 bytes both edges show the whole image; with 20 they overlap, the last 16
// starting at byte 20 - 16 = 4. The log is not cleared in between, as the sizes keep the two lines
// apart.
TEST_F(BleOtaTest, FingerprintNamesSizeHashAndEdges) {
  firmware_fingerprint(std::vector<std::uint8_t>{0x0a, 0xff, 0x00});
  EXPECT_EQ(
      mentions("[OTA] Firmware fingerprint: size=3, hash=d903de7eb737491c, first_16=[0a, ff, 00], "
               "last_16=[0a, ff, 00]"),
      1u);
  std::vector<std::uint8_t> twenty(20);
  for (std::size_t i = 0; i < twenty.size(); ++i) twenty[i] = static_cast<std::uint8_t>(i);
  firmware_fingerprint(twenty);
  EXPECT_EQ(mentions("[OTA] Firmware fingerprint: size=20, hash=b8892d44e23ef4c1, "
                     "first_16=[00, 01, 02, 03, 04, 05, 06, 07, 08, 09, 0a, 0b, 0c, 0d, 0e, 0f], "
                     "last_16=[04, 05, 06, 07, 08, 09, 0a, 0b, 0c, 0d, 0e, 0f, 10, 11, 12, 13]"),
            1u);
}

}  // namespace
}  // namespace tavio::quorvelle::ota
