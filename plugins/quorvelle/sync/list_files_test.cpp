// The folder and file listings against the recorder emulator: what a whole listing gives, and
// that every listing cut short fails instead of passing for the whole list.
#include "plugins/quorvelle/sync/manager.h"
#include "plugins/quorvelle/sync/sync_fixture_for_test.h"
#include "runtime/runtime.h"

namespace tavio::quorvelle::sync {
namespace {

using boost::asio::awaitable;

// What one run gave. The result starts as an error, so a run whose link never opened fails its
// case instead of looking like an empty listing.
template <typename T>
struct Listed {
  ble::Result<T> result = std::unexpected(QuorvelleError::internal("not run"));
  runtime::Duration took{};
};

// Runs each listing over a real SyncManager and an emulated link, and times it. The listings use
// their default limits, 2 s of silence and 60 s overall, and the durations expected in the cases
// below rest on those values.
class ListTest : public SyncFixture {
 protected:
  // Runs `list` on a fresh link while `script` answers `command` (the recorder's own answer
  // is silenced); no script: the recorder answers itself.
  template <typename T, typename List>
  Listed<T> run(std::string command, std::optional<std::vector<Step>> script, List list) {
    Listed<T> out;
    // A test that has already started an emulator with its own description keeps it; otherwise a
    // default one is started by the first run and used again by later ones.
    if (!emulator_) start();
    if (script) emulator_->on_command(CommandRule::when(command).silent().only(1));
    // The lambda captures locals by reference, which holds because block_on returns only after the
    // coroutine has finished.
    rt_.block_on([&]() -> awaitable<void> {
      auto link = co_await open_transport();
      if (!link) co_return;
      auto manager = SyncManager::create(link);
      CO_ASSERT(manager, "");
      std::optional<runtime::JoinHandle<void>> player;
      // Spawned before the listing starts, so the script's player exists by the time the command
      // goes out.
      if (script) player = rt_.spawn(play_after(command, std::move(*script)));
      // Only the listing is timed; opening the link and disconnecting stay outside.
      const auto begun = runtime::now();
      out.result = co_await list(**manager);
      out.took = runtime::now() - begun;
      // A script can be longer than the listing it feeds, as the 70 s one is, so its player is
      // stopped before the link is closed.
      if (player) player->abort();
      co_await link->disconnect();
      co_await runtime::sleep(1s);
    });
    return out;
  }
  Listed<std::vector<std::string>> dirs(std::optional<std::vector<Step>> script) {
    return run<std::vector<std::string>>("APP&LIST_DIRS", std::move(script),
                                         [](SyncManager& m) { return m.list_dirs(); });
  }
  Listed<std::vector<PendingRecording>> files(std::optional<std::vector<Step>> script) {
    return run<std::vector<PendingRecording>>(
        "APP&LIST&20240105", std::move(script),
        [](SyncManager& m) { return m.list_files("20240105"); });
  }
};

PendingRecording entry(std::string name, std::optional<std::uint64_t> size) {
  return {size, std::move(name), "20240105"};
}

// One row of a table. An empty `took` means the duration is not checked.
template <typename T>
struct ListCase {
  std::string name;
  std::vector<Step> script;
  std::optional<T> listed;  // none: the error below
  std::string error;
  std::optional<runtime::Duration> took;
};

TEST_F(ListTest, FolderListing) {
  using Dirs = std::vector<std::string>;
  // 70 reports one second apart: each comes well inside the 2 s silence limit and renews it, and
  // the script outlasts 60 s, so only the overall limit can end this listing.
  std::vector<Step> chatty;  // a report every second, never the listing
  for (int i = 0; i < 70; ++i) {
    chatty.push_back(text("MCU&BAT&80"));
    chatty.push_back(pause(1s));
  }
  // In "fewer than announced" the second A is a duplicate, so one distinct name stands against a
  // count of 2 and the listing fails 2 s after the last reply. In the pause case 1900 ms stays
  // just under the limit, and the time taken shows that the listing did wait for the count.
  const std::vector<ListCase<Dirs>> cases = {
      {"trimmed, each once, other reports ignored",
       {text("MCU&DIRS&A"), text("MCU&DIRS& B "), text("MCU&BAT&80"), text("MCU&DIRS&A"),
        text("MCU&DIRS_SUM&2")},
       Dirs{"A", "B"},
       "",
       {}},
      {"the count before the names",
       {text("MCU&DIRS_SUM&2"), text("MCU&DIRS&A"), text("MCU&DIRS&B")},
       Dirs{"A", "B"},
       "",
       {}},
      {"no folders", {text("MCU&DIRS_SUM&0")}, Dirs{}, "", {}},
      {"silence", {}, std::nullopt, "sync error: dir_list_timeout", 2s},
      {"a pause under 2 s between names",
       {text("MCU&DIRS&A"), pause(1900ms), text("MCU&DIRS_SUM&1")},
       Dirs{"A"},
       "",
       1900ms},
      {"fewer than announced",
       {text("MCU&DIRS&A"), text("MCU&DIRS&A"), text("MCU&DIRS_SUM&2")},
       std::nullopt,
       "sync error: dir list incomplete: expected 2, got 1",
       2s},
      {"the link ends before the count",
       {text("MCU&DIRS&A"), pause(10ms), end_link()},
       std::nullopt,
       "sync error: dir list incomplete: stream ended before the count, got 1",
       {}},
      {"reports cannot hold it open", chatty, std::nullopt, "sync error: dir_list_timeout", 60s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The script is always passed here, even when empty: an empty script silences the recorder,
    // while nullopt would let it answer by itself.
    const auto out = dirs(c.script);
    if (c.listed) {
      // ASSERT leaves the whole test at the first failing case, so later rows do not run; the
      // trace above names the row.
      ASSERT_TRUE(out.result) << out.result.error().display();
      EXPECT_EQ(*out.result, *c.listed);
    } else {
      ASSERT_FALSE(out.result);
      EXPECT_EQ(out.result.error().display(), c.error);
    }
    // The lower bound proves that the limit was waited out, the upper one that nothing added more
    // than 100 ms to it.
    if (c.took) {
      EXPECT_GE(out.took, *c.took);
      EXPECT_LT(out.took, *c.took + 100ms);
    }
  }
}

// Differs from the folder cases in that malformed replies fail the listing with a protocol error,
// and that the recorder's order, B before A, must survive.
TEST_F(ListTest, FileListing) {
  using Files = std::vector<PendingRecording>;
  // A size that is not a number, "x", leaves the entry in the list without a size. The count "1"
  // is refused although "001" is read. With a count of 1 the listing ends after A.mp3, so B.mp3 is
  // absent from the result.
  const std::vector<ListCase<Files>> cases = {
      {"count, then entries in the recorder's order",
       {text("MCU&LIST&002"), text("MCU&F&20240105&B.mp3&10"), text("MCU&BAT&80"),
        text("MCU&F&20240105&A.mp3&x")},
       Files{entry("B.mp3", 10), entry("A.mp3", std::nullopt)},
       "",
       {}},
      {"an empty folder", {text("MCU&LIST&000")}, Files{}, "", {}},
      {"entries past the count are not read",
       {text("MCU&LIST&001"), text("MCU&F&20240105&A.mp3&1"), text("MCU&F&20240105&B.mp3&1")},
       Files{entry("A.mp3", 1)},
       "",
       {}},
      {"silence", {}, std::nullopt, "sync error: file_list_timeout", 2s},
      {"an unreadable reply",
       {text("MCU&LIST&001"), text("MCU&F&")},
       std::nullopt,
       "protocol error: file list parse error: MissingFilename",
       {}},
      {"an unreadable count",
       {text("MCU&LIST&1")},
       std::nullopt,
       "protocol error: file list parse error: InvalidLen",
       {}},
      {"fewer than announced",
       {text("MCU&LIST&003"), text("MCU&F&20240105&A.mp3&1")},
       std::nullopt,
       "sync error: file list incomplete: expected 3, got 1",
       2s},
      {"the link ends part-way",
       {text("MCU&LIST&002"), text("MCU&F&20240105&A.mp3&1"), pause(10ms), end_link()},
       std::nullopt,
       "sync error: file list incomplete: expected 2, got 1",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = files(c.script);
    if (c.listed) {
      ASSERT_TRUE(out.result) << out.result.error().display();
      EXPECT_EQ(*out.result, *c.listed);
    } else {
      ASSERT_FALSE(out.result);
      EXPECT_EQ(out.result.error().display(), c.error);
    }
    if (c.took) {
      EXPECT_GE(out.took, *c.took);
      EXPECT_LT(out.took, *c.took + 100ms);
    }
  }
}

// No script here: the emulator's own answers are read, which checks the listing against its reply
// format and not only against hand-written texts.
TEST_F(ListTest, TheRecordersOwnListingsReadWhole) {
  testing::recorder::RecorderDescription description;
  description.files = {{"20240105", "REC0001.mp3", ble::Bytes(30, 1)},
                       {"20240105", "REC0002.mp3", ble::Bytes(20, 2)},
                       {"20240106", "REC0003.mp3", ble::Bytes(10, 3)}};
  start(description);
  const auto listed_dirs = dirs(std::nullopt);
  ASSERT_TRUE(listed_dirs.result) << listed_dirs.result.error().display();
  // Two files share the first folder, yet it is expected once.
  EXPECT_EQ(*listed_dirs.result, (std::vector<std::string>{"20240105", "20240106"}));
  const auto listed_files = files(std::nullopt);
  ASSERT_TRUE(listed_files.result) << listed_files.result.error().display();
  // The sizes are the byte counts given above, 30 and 20; REC0003.mp3 lies in the other folder and
  // must not appear.
  EXPECT_EQ(*listed_files.result,
            (std::vector<PendingRecording>{entry("REC0001.mp3", 30), entry("REC0002.mp3", 20)}));
}

}  // namespace
}  // namespace tavio::quorvelle::sync
