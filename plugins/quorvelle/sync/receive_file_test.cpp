// The whole-file receive and the file deletion against the recorder emulator.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "plugins/quorvelle/protocol/gatt_layout.h"
#include "plugins/quorvelle/sync/manager.h"
#include "plugins/quorvelle/sync/sync_fixture_for_test.h"
#include "runtime/runtime.h"
#include "testing/temp_dir.h"

namespace tavio::quorvelle::sync {
namespace {

using boost::asio::awaitable;
using testing::recorder::RecorderDescription;
using testing::recorder::RecordingFile;

constexpr std::string_view kCommand = "APP&U&20240105&REC0001.mp3";

// Sets the variable while the guard lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  const char* name_;
};

class ReceiveFileTest : public SyncFixture {
 protected:
  struct Outcome {
    ble::Result<ReceivedFile> result = std::unexpected(QuorvelleError::internal("not run"));
    runtime::Duration took{};
  };

  // Receives `kCommand` while the script plays; the recorder's own answer is silenced.
  Outcome receive(std::vector<Step> script, ReceiveMode mode = ReceiveMode::Start, std::uint64_t offset = 0,
                  std::optional<ProgressSink> sink = std::nullopt) {
    Outcome out;
    if (!emulator_) start();
    emulator_->on_command(CommandRule::when("APP&U&").silent().only(1));
    rt_.block_on([&]() -> awaitable<void> {
      auto link = co_await open_transport();
      if (!link) co_return;
      auto manager = SyncManager::create(link);
      CO_ASSERT(manager, "");
      auto stream = co_await link->notifications();
      CO_ASSERT(stream, "");
      auto player = rt_.spawn(play_after(std::string(kCommand), std::move(script)));
      const auto begun = runtime::now();
      out.result = co_await (*manager)->receive_file(std::move(*stream), std::string(kCommand), offset, mode,
                                                     std::move(sink));
      out.took = runtime::now() - begun;
      player.abort();
      co_await link->disconnect();
      co_await runtime::sleep(1s);
    });
    return out;
  }

};

struct ReceiveCase {
  std::string name;
  std::vector<Step> script;
  std::optional<std::size_t> bytes;  // none: the error below
  std::string error;
  std::optional<runtime::Duration> took;
  std::string log;  // a line the case must log
};

TEST_F(ReceiveFileTest, ReceiveTable) {
  const std::string drain = "MCU&OFF received but trailing audio packets did not arrive within drain window";
  const std::vector<ReceiveCase> cases = {
      {"zero length, then the end marker", {text("MCU&U&0"), text("MCU&OFF")}, 0, "", 0s,
       "[quorvelle] transfer complete via Start: received=0 expected=0"},
      {"zero length, then silence", {text("MCU&U&0")}, 0, "", 60s,
       "[quorvelle] transfer stalled via Start: received=0 expected=0 (60s notification timeout)"},
      {"bytes before the header count", {audio_of(100), text("MCU&U&300"), audio_of(200), text("MCU&OFF")}, 300, "", {},
       "[quorvelle] header MCU&U&LEN parsed: total_len=300"},
      {"overshoot cut", {text("MCU&U&100"), audio_of(60), audio_of(90)}, 100, "", {},
       "[quorvelle] transfer counters: forwarder(total=3 audio_count=2 audio_bytes=150 cmd=1 other=0 send_failed=0) "
       "main_loop(audio_count=2 cmd=1 other=0 received_bytes=100) expected=100"},
      {"end marker early, bytes follow within the drain",
       {text("MCU&U&300"), audio_of(100), text("MCU&OFF"), pause(2s), audio_of(100), pause(2s), text("MCU&BAT&5"),
        audio_of(100)},
       300, "", {}, "[quorvelle] MCU&OFF received (advisory): received=100 expected_len=Some(300) drain_idle_ms=3000 "
                    "drain_max_ms=60000"},
      {"a 3 s gap in the drain", {text("MCU&U&300"), audio_of(100), text("MCU&OFF"), pause(2s), text("MCU&BAT&5"),
                                  pause(2s), audio_of(100)},
       std::nullopt,
       "download interrupted: expected 300 bytes, received 100 (" + drain + ") (received 100/300 bytes)", 3s,
       "[quorvelle] transfer ended short via Start: received=100 expected=300 (" + drain + ")"},
      {"link lost before the end marker", {text("MCU&U&300"), audio_of(100), pause(10ms), end_link()}, std::nullopt,
       "download interrupted: expected 300 bytes, received 100 (BLE stream closed) (received 100/300 bytes)", {},
       "[quorvelle] transfer stalled via Start: received=100 expected=300 (BLE stream closed)"},
      {"link lost in the drain", {text("MCU&U&300"), audio_of(100), text("MCU&OFF"), pause(10ms), end_link()},
       std::nullopt,
       "download interrupted: expected 300 bytes, received 100 (MCU&OFF received then BLE stream closed) (received "
       "100/300 bytes)",
       {}, ""},
      {"silent for 60 s with bytes missing", {text("MCU&U&300"), audio_of(100)}, std::nullopt,
       "download interrupted: expected 300 bytes, received 100 (60s notification timeout) (received 100/300 bytes)",
       60s, ""},
      {"reports cannot hold a stalled transfer open",
       {text("MCU&U&300"), audio_of(100), pause(20s), text("MCU&BAT&5"), pause(20s), text("MCU&BAT&5"), pause(20s),
        text("MCU&BAT&5"), pause(20s)},
       std::nullopt,
       "download interrupted: expected 300 bytes, received 100 (60s notification timeout) (received 100/300 bytes)",
       60s, ""},
      {"empty length", {text("MCU&U&")}, std::nullopt, "protocol error: invalid LEN: ", {}, ""},
      {"letters in the length", {text("MCU&U&12a")}, std::nullopt, "protocol error: invalid LEN: 12a", {}, ""},
      {"a sign in the length", {text("MCU&U&+5")}, std::nullopt, "protocol error: invalid LEN: +5", {}, ""},
      {"blanks around the length", {text("MCU&U& 42\t"), audio_of(42)}, 42, "", {}, ""},
      {"a fourth field is no header", {text("MCU&U&5&x"), text("MCU&OFF")}, std::nullopt,
       "protocol error: missing MCU&U&LEN", {}, ""},
      {"end marker with a field is ignored", {text("MCU&U&5"), text("MCU&OFF&1"), text("  MCU&OFF \r\n"), audio_of(5)},
       5, "", {}, "MCU&OFF received (advisory): received=0"},
      {"largest length accepted", {text("MCU&U&524288000"), text("MCU&OFF")}, std::nullopt,
       "download interrupted: expected 524288000 bytes, received 0 (" + drain +
           ") (received 0/524288000 bytes)",
       {}, ""},
      {"one more refused", {text("MCU&U&524288001")}, std::nullopt,
       "protocol error: reported file size 524288001 exceeds max 524288000", {}, ""},
      {"audio without a header cannot hold it open",
       {audio_of(10), pause(20s), audio_of(10), pause(20s), audio_of(10), pause(20s), audio_of(10), pause(20s)},
       std::nullopt, "protocol error: missing MCU&U&LEN", 60s, ""},
      {"no header, reports only", {text("MCU&BAT&5"), pause(30s), text("MCU&BAT&5"), pause(29s), text("MCU&BAT&5"),
                                   pause(30s)},
       std::nullopt, "protocol error: missing MCU&U&LEN", 60s, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    const auto out = receive(c.script);
    if (c.bytes) {
      ASSERT_TRUE(out.result) << out.result.error().display();
      EXPECT_EQ(out.result->data.size(), *c.bytes);
      EXPECT_EQ(out.result->total_len, *c.bytes);
    } else {
      ASSERT_FALSE(out.result);
      EXPECT_EQ(out.result.error().display(), c.error);
    }
    if (c.took) {
      EXPECT_GE(out.took, *c.took);
      EXPECT_LT(out.took, *c.took + 200ms);
    }
    if (!c.log.empty()) {
      EXPECT_EQ(mentions(c.log), 1u);
    }
  }
}

TEST_F(ReceiveFileTest, TheRecordersOwnFileArrivesWhole) {
  ble::Bytes file(50'000);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 31 + 7);
  RecorderDescription description;
  description.files.push_back(RecordingFile{"20240105", "REC0001.mp3", file});
  start(description);
  rt_.block_on([&]() -> awaitable<void> {
    auto link = co_await open_transport();
    if (!link) co_return;
    auto manager = SyncManager::create(link);
    auto stream = co_await link->notifications();
    CO_ASSERT(stream, "");
    const auto got = co_await (*manager)->receive_file(std::move(*stream), std::string(kCommand), 0,
                                                       ReceiveMode::Start, std::nullopt);
    CO_ASSERT(got, got.error().display());
    EXPECT_EQ(got->total_len, file.size());
    EXPECT_TRUE(got->data == file);
    // The recorder's own deletion, then its refusal once the file is gone.
    const auto deleted = co_await (*manager)->delete_file("20240105", "REC0001.mp3");
    EXPECT_TRUE(deleted);
    const auto again = co_await (*manager)->delete_file("20240105", "REC0001.mp3");
    EXPECT_EQ(again.error().display(), "sync error: device reported delete error (MCU&D&ERR)");
  });
  EXPECT_EQ(mentions("[quorvelle] transfer complete via Start: received=50000 expected=50000"), 1u);
}

std::size_t held_bytes_of(const ble::GattNotification& notification) {
  return notification.value.size();
}

// A stream that fell so far behind that its channel dropped notifications: the file cannot be
// whole, so the reception fails as interrupted, whether the header or file bytes were lost;
// the same flood within the bound arrives whole.
TEST_F(ReceiveFileTest, AStreamThatLostNotificationsFailsTheReceptionAsInterrupted) {
  const auto cmd_uuid = *ble::Uuid::parse(protocol::kCommandNotifyUuid);
  const auto audio_uuid = *ble::Uuid::parse(protocol::kAudioNotifyUuid);
  struct Case {
    const char* name;
    std::size_t bound;  // bytes the channel holds for the stream
    bool header_first;  // the flood starts with the header (else the header comes last)
    std::string error;  // empty: the file arrives whole
  };
  const Case cases[] = {
      // Ten frames of 200 bytes fit the bound: the other 90 are lost.
      {"frames lost after the header", 2000, true,
       "download interrupted: 90 notifications lost (received 0/20000 bytes)"},
      // The header and nine frames fit: 91 are lost, the header's size never known.
      {"the header lost", 2000, false,
       "download interrupted: 91 notifications lost (received 0/? bytes)"},
      {"held whole within the bound", 1 << 20, true, ""},
  };
  start();
  emulator_->on_command(CommandRule::when("APP&U&").silent());
  rt_.block_on([&]() -> awaitable<void> {
    auto link = co_await open_transport();
    if (!link) co_return;
    auto manager = SyncManager::create(link);
    CO_ASSERT(manager, "");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto channel =
          runtime::broadcast::holding_channel<ble::GattNotification>(c.bound, &held_bytes_of);
      // The frames come in one go, before the stream's reader gets its turn.
      auto flood = [&, events = std::move(channel.first)]() mutable -> awaitable<void> {
        co_await runtime::sleep(10ms);
        const std::string header = "MCU&U&20000";
        const ble::GattNotification text{cmd_uuid, {}, ble::Bytes(header.begin(), header.end())};
        if (c.header_first) {
          (void)events.send(text);
          co_await runtime::sleep(10ms);  // read at once
        }
        for (int i = 0; i < 100; ++i) {
          (void)events.send(ble::GattNotification{audio_uuid, {}, ble::Bytes(200, 7)});
        }
        if (!c.header_first) (void)events.send(text);
        co_await runtime::sleep(1s);
      };
      auto sender = rt_.spawn(flood());
      auto got = co_await (*manager)->receive_file(
          ble::NotificationStream(std::move(channel.second)), std::string(kCommand), 0,
          ReceiveMode::Start, std::nullopt);
      if (c.error.empty()) {
        EXPECT_TRUE(got) << got.error().display();
        if (got) {
          EXPECT_EQ(got->data, ble::Bytes(20000, 7));
        }
      } else {
        EXPECT_FALSE(got);
        if (!got) {
          EXPECT_EQ(got.error().kind(), QuorvelleError::Kind::DownloadInterrupted);
          EXPECT_EQ(got.error().display(), c.error);
        }
      }
      (void)co_await sender.join();
    }
    co_await link->disconnect();
  });
}

TEST_F(ReceiveFileTest, ResumeExpectsTheRestAndRefusesAShorterFile) {
  auto out = receive({text("MCU&U&400"), text("MCU&C&400"), audio_of(300)}, ReceiveMode::Resume, 100);
  ASSERT_TRUE(out.result) << out.result.error().display();
  EXPECT_EQ(out.result->data.size(), 300u);
  EXPECT_EQ(out.result->total_len, 400u);
  EXPECT_EQ(mentions("[quorvelle] header MCU&C&LEN parsed: total_len=400 already_received=100 expected_len=300"), 1u);
  out = receive({text("MCU&C&99")}, ReceiveMode::Resume, 100);
  EXPECT_EQ(out.result.error().display(), "invalid argument: resume offset > total_len");
  out = receive({text("MCU&C&100"), text("MCU&OFF")}, ReceiveMode::Resume, 100);
  EXPECT_EQ(out.result.value().data.size(), 0u);
  out = receive({text("MCU&OFF")}, ReceiveMode::Resume, 0);
  EXPECT_EQ(out.result.error().display(), "protocol error: missing MCU&C&LEN");
}

TEST_F(ReceiveFileTest, ShortTransferIsDumpedOnlyIntoAPrivateFolder) {
  const testing::TempDir temp;
  const auto folder = temp.path() / "partials";
  {
    // A missing folder is made, for this user only.
    const ScopedEnv env(kPartialDirVariable, folder.string());
    const auto out = receive({text("MCU&U&4000"), audio_of(1000), pause(10ms), end_link()});
    EXPECT_EQ(out.result.error().error_code(), "QUORVELLE_DOWNLOAD_INTERRUPTED");
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::vector<std::filesystem::path> dumps;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) dumps.push_back(entry.path());
    ASSERT_EQ(dumps.size(), 1u);
    const auto name = dumps[0].filename().string();
    EXPECT_TRUE(name.starts_with("partial-1000-") && name.ends_with(".bin")) << name;
    const auto content = testing::read_file(dumps[0]);
    EXPECT_EQ(content.size(), 1000u);
    EXPECT_EQ(static_cast<std::uint8_t>(content[1]), audio_of(1000).bytes[1]);
    ASSERT_EQ(::lstat(dumps[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(mentions("[quorvelle] DEBUG: wrote partial blob to " + dumps[0].string() + " (1000 bytes, expected 4000)"),
              1u);
  }
  {
    // A folder others may write into is not used; the error is the same.
    const auto shared = temp.path() / "shared";
    std::filesystem::create_directory(shared);
    ::chmod(shared.c_str(), 0777);
    const ScopedEnv env(kPartialDirVariable, shared.string());
    logs_.clear();
    const auto out = receive({text("MCU&U&4000"), audio_of(1000), pause(10ms), end_link()});
    EXPECT_EQ(out.result.error().error_code(), "QUORVELLE_DOWNLOAD_INTERRUPTED");
    EXPECT_TRUE(std::filesystem::is_empty(shared));
    EXPECT_EQ(mentions("folder writable by other users"), 1u);
    EXPECT_EQ(mentions("[quorvelle] DEBUG: failed to write partial blob to " + shared.string() + "/partial-1000-"), 1u);
  }
  {
    // A link in place of the folder is refused.
    const auto target = temp.path() / "target";
    std::filesystem::create_directory(target);
    const auto link = temp.path() / "link";
    std::filesystem::create_directory_symlink(target, link);
    const ScopedEnv env(kPartialDirVariable, link.string());
    logs_.clear();
    const auto out = receive({text("MCU&U&4000"), audio_of(1000), pause(10ms), end_link()});
    EXPECT_EQ(out.result.error().error_code(), "QUORVELLE_DOWNLOAD_INTERRUPTED");
    EXPECT_TRUE(std::filesystem::is_empty(target));
    EXPECT_EQ(mentions("[quorvelle] DEBUG: failed to write partial blob to"), 1u);
  }
  // Complete transfers write nothing.
  {
    const ScopedEnv env(kPartialDirVariable, folder.string());
    const auto out = receive({text("MCU&U&10"), audio_of(10)});
    EXPECT_TRUE(out.result);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
  }
}

TEST_F(ReceiveFileTest, ProgressIsThrottledByStepAndNeverWaits) {
  auto [sender, reports] = runtime::mpsc::channel<SyncProgressDto>(3);
  ProgressSink sink{"REC0001.mp3", sender, 16384, 2, 5};
  std::vector<Step> script{text("MCU&U&60000")};
  for (int i = 0; i < 60; ++i) script.push_back(audio_of(1000));
  const auto out = receive(script, ReceiveMode::Start, 0, sink);
  ASSERT_TRUE(out.result) << out.result.error().display();
  std::vector<SyncProgressDto> seen;
  while (auto report = reports.try_recv()) seen.push_back(std::move(*report));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (SyncProgressDto{2, 5, "REC0001.mp3", 17000, 60000}));
  EXPECT_EQ(seen[1].bytes_transferred, 34000u);
  EXPECT_EQ(seen[2].bytes_transferred, 51000u);
}

TEST_F(ReceiveFileTest, DeleteRetriesOnceAndRefreshesAfterwards) {
  struct DeleteCase {
    std::string name;
    std::vector<std::vector<std::string>> answers;  // per attempt
    std::string error;
    std::size_t updates;
  };
  const std::vector<DeleteCase> cases = {
      {"answer with blanks and a line end", {{"MCU&BAT&3", " MCU&D\r\n"}}, "", 1},
      {"refused twice", {{"MCU&D&OK", "MCU&D&ERR"}, {"MCU&D&ERR"}}, "sync error: device reported delete error (MCU&D&ERR)", 0},
      {"refused, then deleted", {{"MCU&D&ERR"}, {"MCU&D"}}, "", 1},
      {"no answer twice", {{}, {}}, "sync error: delete ack timeout", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!emulator_) start();
    // The newest rule is met first: add the last attempt's answers first.
    for (auto it = c.answers.rbegin(); it != c.answers.rend(); ++it) {
      emulator_->on_command(CommandRule::when("APP&D&").reply(*it).only(1));
    }
    logs_.clear();
    const auto updates_before = count_commands("APP&UPDATA");
    ble::Result<void> result;
    rt_.block_on([&]() -> awaitable<void> {
      auto link = co_await open_transport();
      if (!link) co_return;
      auto manager = SyncManager::create(link);
      result = co_await (*manager)->delete_file("20240105", "REC0001.mp3");
      co_await link->disconnect();
      co_await runtime::sleep(1s);
    });
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error().display();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().display(), c.error);
    }
    EXPECT_EQ(count_commands("APP&UPDATA") - updates_before, c.updates);
    EXPECT_EQ(mentions("SyncManager::delete_file: retry 1/1 for 20240105/<redacted>.mp3"), c.answers.size() > 1 ? 1u : 0u);
  }
}

}  // namespace
}  // namespace tavio::quorvelle::sync
