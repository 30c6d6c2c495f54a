// The recordings on the recorder, its battery and storage, on the recorder emulator: listings,
// downloads into the offline cache, deletes, and the status queries with their time limits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "plugins/quorvelle/actor/actor_link_fixture_for_test.h"

namespace tavio::quorvelle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::recorder::CommandRule;
using testing::recorder::RecordingFile;

// Fills n bytes with a repeatable pattern: byte i is seed + i * 13, cut to eight bits, so
// bytes_of(3, 1) gives 1, 14, 27. As 13 is odd, the values run through all 256 before repeating,
// and neighbouring bytes differ. Content comparisons therefore notice shifted or swapped pieces,
// and different seeds keep two recordings of equal length apart.
testing::recorder::Bytes bytes_of(std::size_t n, std::uint8_t seed) {
  testing::recorder::Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13);
  return b;
}

// Common ground for the tests here: connects the manager to the emulated recorder, runs its
// coroutines to completion from plain test code, and looks at the two places where effects show,
// the commands the recorder received and the files in the offline cache.
class OnDeviceTest : public ActorLinkFixture {
 protected:
  // Returns void because the ASSERT macro inside needs that. A failed assertion leaves only this
  // helper, not the calling test, which then goes on without a connection.
  void connect_with(std::vector<RecordingFile> files = {}) {
    testing::recorder::RecorderDescription description;
    description.files = std::move(files);
    start(std::move(description));
    ASSERT_TRUE(connect(fallback_code()).has_value());
    rt_.block_on(runtime::sleep(1s));  // the post-connect questions are answered
    // Taken only after the wait above. Any earlier and the commands of the connect itself would
    // show up in sent() and upset the exact command lists the tests compare.
    commands_before_ = emulator_->commands().size();
  }
  template <typename F>
  auto run(F call) {
    // The wrapping coroutine refers to `call` by reference, which holds because block_on returns
    // only when the coroutine has finished. The explicit return type lets the result, an expected
    // value or a plain one, pass through unchanged.
    return rt_.block_on([&]() -> decltype(call()) { co_return co_await call(); });
  }
  // Runs `call` and says how long it took on the run time's clock.
  template <typename F>
  auto timed(F call, runtime::Duration& took) {
    // Measured on the run time's own clock, the one its sleeps and time limits are checked against
    // here, so tests can compare a duration exactly, as with the 2 s status queries.
    const auto begun = rt_.clock().now();
    auto out = run(std::move(call));
    took = rt_.clock().now() - begun;
    return out;
  }
  // The commands received since commands_before_ was last set. That mark must not exceed the
  // present count, so it may only be taken from the same emulator's growing list. A test can move
  // it forward to look at one step alone.
  std::vector<std::string> sent() const {
    // Kept in a local so that both iterators below belong to the same container.
    auto all = emulator_->commands();
    return {all.begin() + static_cast<std::ptrdiff_t>(commands_before_), all.end()};
  }
  fs::path cache() const { return cache_root_.path() / "offline-cache"; }
  // An absent folder and an empty one both give an empty list, so a test that cares about the
  // difference has to check the folder itself.
  std::vector<std::string> cached_files() const {
    std::vector<std::string> names;
    // Iterating over a folder that does not exist would throw, and many tests ask before anything
    // has been downloaded.
    if (!fs::exists(cache())) return names;
    for (const auto& e : fs::directory_iterator(cache())) names.push_back(e.path().filename());
    // Directory iteration has no defined order; sorting makes the comparison with a literal list
    // stable.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Index of the first command that sent() reports.
  std::size_t commands_before_ = 0;
};

TEST_F(OnDeviceTest, BatteryAndStoragePublishOnSuccessOnly) {
  connect_with();
  const DeviceState before = manager_->state();
  EXPECT_EQ(run([&] { return manager_->get_battery_info(); }), 87);
  EXPECT_EQ(manager_->state().battery_level, 87);
  EXPECT_EQ(run([&] { return manager_->get_storage_info(); }), (StorageReply{1200, 30000}));
  EXPECT_EQ(manager_->state().storage_free_mb, 1200u);
  EXPECT_EQ(manager_->state().storage_total_mb, 30000u);
  // Guards the later comparison of whole states: if the two queries had left the state equal to
  // the first snapshot, equality would prove little.
  EXPECT_NE(manager_->state(), before);

  // Silence: each query gives up after 2 s and leaves the state alone.
  const DeviceState known = manager_->state();
  // The recorder's true level now differs from the published 87, so a reply that got through in
  // spite of the silence would change the state and be noticed.
  emulator_->set_battery(12);
  emulator_->on_command(CommandRule::when("APP&BAT").silent());
  emulator_->on_command(CommandRule::when("APP&SPACE").silent());
  runtime::Duration took{};
  // `took` is filled while this statement runs, so it may only be read in the next one.
  EXPECT_EQ(timed([&] { return manager_->get_battery_info(); }, took).error(),
            QuorvelleError::connection("BATTERY_TIMEOUT"));
  EXPECT_EQ(took, 2s);
  EXPECT_EQ(timed([&] { return manager_->get_storage_info(); }, took).error(),
            QuorvelleError::connection("STORAGE_TIMEOUT"));
  EXPECT_EQ(took, 2s);
  EXPECT_EQ(manager_->state(), known);
  // Two answered queries and two silent ones make exactly four commands: a query that times out is
  // not sent again.
  EXPECT_EQ(sent(), (std::vector<std::string>{"APP&BAT", "APP&SPACE", "APP&BAT", "APP&SPACE"}));
}

// A lost link is told apart from mere silence: the query ends with its own error rather than the
// timeout's. The level is still empty afterwards, which also shows that connecting does not fill
// it in.
TEST_F(OnDeviceTest, AStatusQueryWhoseLinkEndsSaysNoResponse) {
  connect_with();
  emulator_->on_command(
      CommandRule::when("APP&BAT").silent().then_end(platform::ble::sim::LinkEnd::disconnected));
  EXPECT_EQ(run([&] { return manager_->get_battery_info(); }).error(),
            QuorvelleError::connection("battery_no_response"));
  EXPECT_EQ(manager_->state().battery_level, std::nullopt);
}

TEST_F(OnDeviceTest, PendingRecordingsAreListedFolderByFolder) {
  // The folders are interleaved on purpose. The result has to bring REC0001 and REC0003 of the
  // first folder together before REC0002 of the second, with each size taken from the recording's
  // byte count.
  connect_with({{"20240105", "REC0001.mp3", bytes_of(30, 1)},
                {"20240106", "REC0002.mp3", bytes_of(20, 2)},
                {"20240105", "REC0003.mp3", bytes_of(10, 3)}});
  auto listed = run([&] { return manager_->get_pending_recordings(); });
  // The streamed message is evaluated only when the assertion fails, so error() is not touched on
  // a result that holds a value. The same pattern is used throughout.
  ASSERT_TRUE(listed.has_value()) << listed.error().display();
  EXPECT_EQ(*listed, (std::vector<PendingRecording>{{30, "REC0001.mp3", "20240105"},
                                                    {10, "REC0003.mp3", "20240105"},
                                                    {20, "REC0002.mp3", "20240106"}}));
  // Three recordings in two folders cost two listing commands: one per distinct folder, not one
  // per recording.
  EXPECT_EQ(sent(),
            (std::vector<std::string>{"APP&LIST_DIRS", "APP&LIST&20240105", "APP&LIST&20240106"}));
}

TEST_F(OnDeviceTest, ARecorderThatListsNoFolderIsAskedForAToD) {
  connect_with({{"B", "REC0001.mp3", bytes_of(30, 1)}});
  // With the folder question unanswered, the manager falls back to the fixed folders A to D. All
  // four are asked even though B already gave a recording, and the empty ones add nothing and are
  // no error.
  emulator_->on_command(CommandRule::when("APP&LIST_DIRS").silent());
  auto listed = run([&] { return manager_->get_pending_recordings(); });
  ASSERT_TRUE(listed.has_value()) << listed.error().display();
  EXPECT_EQ(*listed, (std::vector<PendingRecording>{{30, "REC0001.mp3", "B"}}));
  EXPECT_EQ(sent(), (std::vector<std::string>{"APP&LIST_DIRS", "APP&LIST&A", "APP&LIST&B",
                                              "APP&LIST&C", "APP&LIST&D"}));
  // A folder listing that fails ends the whole request.
  emulator_->on_command(CommandRule::when("APP&LIST&C").silent());
  // The silence on APP&LIST_DIRS still holds, so the second request takes the same fallback.
  // Folder B is listed before C fails, yet its recording is not returned as a partial result.
  EXPECT_EQ(run([&] { return manager_->get_pending_recordings(); }).error(),
            QuorvelleError::sync("file_list_timeout"));
}

struct Progress {
  std::uint32_t completed;
  std::uint32_t total;
  std::string file;
  std::uint64_t bytes;
  std::uint64_t bytes_total;
  friend bool operator==(const Progress&, const Progress&) = default;
};

TEST_F(OnDeviceTest, ADownloadWritesEachRecordingWholeIntoTheCache) {
  const auto first = bytes_of(10'000, 5);
  const auto second = bytes_of(50'000, 9);
  const auto third = bytes_of(100, 7);
  // The three names cover the naming rule. A name ending in .mp3 is kept, while REC0002.MP3 and
  // memo both get .mp3 added, so the ending is compared with regard to case. The folder goes in
  // front with an underscore.
  connect_with({{"20240105", "REC0001.mp3", first},
                {"20240105", "REC0002.MP3", second},
                {"20240106", "memo", third}});
  // Nothing reads the channel until the run is over, so it must hold every report. Three files
  // give six fixed ones, and 50,000 bytes in steps of at least 16,384 give at most three more,
  // which is far below 64.
  auto [progress_tx, progress_rx] = runtime::mpsc::channel<SyncProgressDto>(64);
  const std::vector<PendingRecording> wanted = {{std::nullopt, "REC0001.mp3", "20240105"},
                                                {std::nullopt, "REC0002.MP3", "20240105"},
                                                {std::nullopt, "memo", "20240106"}};
  auto synced = run([&] { return manager_->sync_files(wanted, progress_tx); });
  ASSERT_TRUE(synced.has_value()) << synced.error().display();
  std::vector<Progress> seen;
  // Takes only what is already queued and stops at the first empty answer; by now the run has
  // ended and will send no more.
  while (auto report = progress_rx.try_recv()) {
    seen.push_back(Progress{static_cast<std::uint32_t>(report->completed),
                            static_cast<std::uint32_t>(report->total),
                            report->current_file.value_or("<none>"),
                            static_cast<std::uint64_t>(report->bytes_transferred),
                            static_cast<std::uint64_t>(report->bytes_total)});
  }

  EXPECT_EQ(synced->local_paths,
            (std::vector<std::string>{(cache() / "20240105_REC0001.mp3").string(),
                                      (cache() / "20240105_REC0002.MP3.mp3").string(),
                                      (cache() / "20240106_memo.mp3").string()}));
  EXPECT_EQ(synced->recordings,
            (std::vector<std::pair<std::string, std::string>>{
                {"20240105", "REC0001.mp3"}, {"20240105", "REC0002.MP3"}, {"20240106", "memo"}}));
  EXPECT_EQ(testing::read_file(cache() / "20240105_REC0001.mp3"),
            std::string(first.begin(), first.end()));
  EXPECT_EQ(testing::read_file(cache() / "20240105_REC0002.MP3.mp3"),
            std::string(second.begin(), second.end()));
  EXPECT_EQ(cached_files(),
            (std::vector<std::string>{"20240105_REC0001.mp3", "20240105_REC0002.MP3.mp3",
                                      "20240106_memo.mp3"}))
      << "no temporary file is left behind";

  // The 10,000-byte file gets exactly its two reports; the 50,000-byte one may get reports
  // from the reception in between, each at least 16,384 bytes after the one before.
  ASSERT_GE(seen.size(), 6u);
  // Each file has an opening report with 0 of 0 bytes that does not count it yet, and a closing
  // one with its full size and `completed` raised by one. The first file therefore goes from 0 to
  // 1 of 3.
  EXPECT_EQ(seen.front(), (Progress{0, 3, "20240105/REC0001.mp3", 0, 0}));
  EXPECT_EQ(seen[1], (Progress{1, 3, "20240105/REC0001.mp3", 10'000, 10'000}));
  EXPECT_EQ(seen[2], (Progress{1, 3, "20240105/REC0002.MP3", 0, 0}));
  // Starts at 0, so the first report in between must itself show at least 16,384 bytes. Index 3
  // follows the two reports of the first file and the opening one of the second.
  std::uint64_t last = 0;
  std::size_t i = 3;
  for (; i < seen.size() && seen[i].completed == 1 && seen[i].bytes < 50'000; ++i) {
    EXPECT_EQ(seen[i].bytes_total, 50'000u);
    EXPECT_EQ(seen[i].file, "20240105/REC0002.MP3");
    EXPECT_GE(seen[i].bytes - last, 16'384u);
    last = seen[i].bytes;
  }
  EXPECT_GE(i, 4u) << "the reception reported progress of the large file";
  // After the loop exactly three reports remain: the close of the large file, then the opening and
  // the close of memo. With one report in between, i is 4 and the total is 7.
  ASSERT_EQ(seen.size(), i + 3);
  EXPECT_EQ(seen[i], (Progress{2, 3, "20240105/REC0002.MP3", 50'000, 50'000}));
  EXPECT_EQ(seen[i + 1], (Progress{2, 3, "20240106/memo", 0, 0}));
  EXPECT_EQ(seen[i + 2], (Progress{3, 3, "20240106/memo", 100, 100}));
}

TEST_F(OnDeviceTest, NoFileStandsUnderItsNameWhileItsBytesAreComing) {
  connect_with();
  const std::string command = "APP&U&20240105&REC0001.mp3";
  // The scripted reply only announces 300 bytes. The test delivers them by hand, which lets it
  // stop the transfer at a chosen point and look at the cache.
  emulator_->on_command(CommandRule::when(command).reply({"MCU&U&300"}));
  auto [tx, rx] = runtime::mpsc::channel<SyncProgressDto>(64);
  // Spawned rather than run, because the test has to play the recorder while the download is
  // waiting for its bytes.
  auto download = rt_.spawn(manager_->sync_files({{std::nullopt, "REC0001.mp3", "20240105"}}, tx));
  // Audio may be sent only once the transfer command has reached the recorder, so the loop waits
  // for it to be the latest command. The second of sleep afterwards gives the manager time to take
  // in the 200 bytes before the cache is looked at.
  rt_.block_on([&]() -> boost::asio::awaitable<void> {
    while (emulator_->commands().back() != command) co_await runtime::sleep(1ms);
    emulator_->send_audio(bytes_of(200, 3));
    co_await runtime::sleep(1s);
  });
  EXPECT_TRUE(cached_files().empty()) << "200 of 300 bytes in";
  emulator_->send_audio(bytes_of(100, 4));
  auto synced = rt_.block_on(download.join());
  // Two layers of result: the outer one says whether the spawned task finished, the inner one is
  // the answer of sync_files itself.
  ASSERT_TRUE(synced.has_value());
  ASSERT_TRUE(synced->has_value()) << synced->error().display();
  EXPECT_EQ(cached_files(), (std::vector<std::string>{"20240105_REC0001.mp3"}));
  EXPECT_EQ(fs::file_size(cache() / "20240105_REC0001.mp3"), 300u);
}

TEST_F(OnDeviceTest, ADownloadStopsAtTheFirstFailureAndLeavesNoPartialFile) {
  connect_with({{"20240105", "REC0001.mp3", bytes_of(300, 1)},
                {"20240105", "REC0002.mp3", bytes_of(300, 2)}});
  const PendingRecording one{std::nullopt, "REC0001.mp3", "20240105"};
  const PendingRecording two{std::nullopt, "REC0002.mp3", "20240105"};
  const PendingRecording no_dir{std::nullopt, "REC0002.mp3", std::nullopt};
  // Makes a fresh progress channel for each run and lets it go afterwards; the reports are not
  // looked at in this test.
  auto sync = [&](std::vector<PendingRecording> wanted) {
    auto [tx, rx] = runtime::mpsc::channel<SyncProgressDto>(64);
    return run([&] { return manager_->sync_files(wanted, tx); });
  };
  // One download run: what to set up, what to ask for, and what must be left in the reply, in the
  // cache and among the commands sent.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<PendingRecording> wanted;
    QuorvelleError error;
    std::vector<std::string> files_after;
    std::vector<std::string> downloads;  // the transfer commands written
  };
  // The cases share one connection and nothing undoes an arrangement, so the one that shortens
  // deliveries stands last. Names are checked for the whole list up front, so an unsafe second
  // entry keeps even the good first one from being fetched. A missing folder is found only when
  // its turn comes, after the first file is stored. In the last case 300 bytes are announced and
  // 100 held back, hence 300 and 200 in the error.
  const std::vector<Case> cases = {
      {"a recording without a folder ends the run",
       [] {},
       {one, no_dir, two},
       QuorvelleError::protocol("missing dir for download; expected folder name"),
       {"20240105_REC0001.mp3"},
       {"APP&U&20240105&REC0001.mp3"}},
      {"a name that is not one plain component is refused before anything is sent",
       [] {},
       {one, {std::nullopt, "../REC0002.mp3", "20240105"}},
       QuorvelleError::invalid_argument("unsafe device file name"),
       {},
       {}},
      {"a folder with the command separator is refused too",
       [] {},
       {{std::nullopt, "REC0001.mp3", "2024&0105"}},
       QuorvelleError::invalid_argument("unsafe device file name"),
       {},
       {}},
      {"a recording the recorder does not hold arrives empty and leaves no file",
       [] {},
       {one, {std::nullopt, "REC9999.mp3", "20240105"}},
       QuorvelleError::sync("recording arrived empty (not on the recorder): 20240105/REC9999.mp3"),
       {"20240105_REC0001.mp3"},
       {"APP&U&20240105&REC0001.mp3", "APP&U&20240105&REC9999.mp3"}},
      {"so does one in a folder the recorder does not have",
       [] {},
       {{std::nullopt, "REC0001.mp3", "20991231"}},
       QuorvelleError::sync("recording arrived empty (not on the recorder): 20991231/REC0001.mp3"),
       {},
       {"APP&U&20991231&REC0001.mp3"}},
      {"a short transfer is interrupted and writes nothing",
       [&] { emulator_->short_delivery(100); },
       {one},
       QuorvelleError::download_interrupted(
           300, 200,
           "expected 300 bytes, received 200 (MCU&OFF received but trailing audio packets did "
           "not arrive within drain window)"),
       {},
       {"APP&U&20240105&REC0001.mp3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Files of the case before would otherwise be counted as this one's.
    fs::remove_all(cache());
    c.arrange();
    const std::size_t before = emulator_->commands().size();
    auto synced = sync(c.wanted);
    // A run that began answers with what it wrote and the failure that ended it; a refusal
    // before anything was sent is a plain error.
    const bool began = !c.downloads.empty() || !c.files_after.empty();
    ASSERT_EQ(synced.has_value(), began);
    // Brings both forms of failure into one optional. A run that began carries it inside the
    // reply; a refusal is the error of the call.
    const auto failure = synced ? synced->failure : std::optional(synced.error());
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, c.error) << failure->display();
    EXPECT_EQ(cached_files(), c.files_after);
    std::vector<std::string> named;
    // local_paths must name exactly the files that are really in the cache, so files stored before
    // the failure are still reported to the caller.
    for (const auto& file : c.files_after) named.push_back((cache() / file).string());
    EXPECT_EQ(synced ? synced->local_paths : std::vector<std::string>{}, named);
    if (synced) {
      EXPECT_EQ(synced->recordings.size(), named.size());
    }
    std::vector<std::string> downloads;
    const auto all = emulator_->commands();
    for (std::size_t k = before; k < all.size(); ++k) {
      // The closing separator in the prefix matters: it leaves out APP&UPDATA as well as other
      // commands, such as state questions, that may accompany a run.
      if (all[k].starts_with("APP&U&")) downloads.push_back(all[k]);
    }
    EXPECT_EQ(downloads, c.downloads);
  }
}

// Right after connect a recorder that records and whose state answer is lost: asked once more,
// still silent, the download is refused as of a recorder whose state is not known, before
// anything of the transfer is sent.
TEST_F(OnDeviceTest, ADownloadBeforeTheRecorderSaidWhatItDoesIsRefused) {
  testing::recorder::RecorderDescription description;
  description.files = {{"20240105", "REC0001.mp3", bytes_of(300, 1)}};
  // The same value that MCU&STE&1 reports for a recorder that is recording.
  description.state = 1;
  start(std::move(description));
  // Set before connecting, so that the state question asked around the connect is lost too and the
  // manager knows nothing when the download is requested. For the same reason this test does not
  // use connect_with and its wait.
  emulator_->on_command(testing::recorder::CommandRule::when("APP&STE").silent());
  ASSERT_TRUE(connect(fallback_code()).has_value());
  commands_before_ = emulator_->commands().size();
  auto [tx, rx] = runtime::mpsc::channel<SyncProgressDto>(64);
  const std::vector<PendingRecording> wanted = {{std::nullopt, "REC0001.mp3", "20240105"}};
  auto synced = run([&] { return manager_->sync_files(wanted, tx); });
  ASSERT_FALSE(synced.has_value());
  EXPECT_EQ(synced.error(), QuorvelleError::internal("RECORDER_STATE_UNKNOWN"));
  const auto after = sent();
  EXPECT_EQ(std::count(after.begin(), after.end(), "APP&STE"), 1) << "asked once more";
  EXPECT_TRUE(cached_files().empty());
}

// The recorder's audio notifications or its file requests belong elsewhere: beside this
// program's live stream, while the recorder records or is paused by itself (its audio would run
// into the file), and while a Wi-Fi link holds it (it answers over its hotspot). Nothing is sent
// and no progress reported; once the hold is let go the download runs.
TEST_F(OnDeviceTest, ADownloadWhileTheRecorderIsBusyIsRefusedBeforeAnythingIsSent) {
  connect_with({{"20240105", "REC0001.mp3", bytes_of(300, 1)}});
  const std::vector<PendingRecording> wanted = {{std::nullopt, "REC0001.mp3", "20240105"}};
  auto [sink, live] = runtime::mpsc::channel<AudioBytes>(8);
  // The refusal lasts as long as this shared pointer. Since resetting it here is enough to let the
  // download run, the manager must not keep an owning copy.
  auto hold = std::make_shared<const WifiLinkHold>();
  // Plays a state report from the recorder. The text goes to the audio account first and then to
  // the manager's event handler, so both know of the change before the next request.
  auto report = [this](std::string text) {
    (void)manager_->connection()->audio->account()->read(text);
    rt_.block_on(
        [&]() -> boost::asio::awaitable<void> { co_await manager_->handle_transport_event(text); });
  };
  // `arrange` makes the recorder busy and `undo` must fully reverse it, because the next case and
  // the final download use the same connection.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> undo;
    QuorvelleError error;
  };
  const std::vector<Case> cases = {
      {"this program's live stream", [&] { manager_->set_audio_sink_for_test(sink); },
       [&] { manager_->connection()->audio->detach(); },
       QuorvelleError::internal("RECORDING_ACTIVE")},
      {"the recorder records by itself", [&] { report("MCU&STE&1"); }, [&] { report("MCU&STE&0"); },
       QuorvelleError::internal("RECORDING_ACTIVE")},
      {"the recorder is paused by itself", [&] { report("MCU&STE&2"); },
       [&] { report("MCU&STE&0"); }, QuorvelleError::internal("RECORDING_ACTIVE")},
      {"a Wi-Fi link holds the recorder", [&] { manager_->note_wifi_hold(hold); },
       [&] { hold.reset(); }, wifi_link_active()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const std::size_t before = emulator_->commands().size();
    auto [tx, rx] = runtime::mpsc::channel<SyncProgressDto>(64);
    auto synced = run([&] { return manager_->sync_files(wanted, tx); });
    ASSERT_FALSE(synced.has_value());
    EXPECT_EQ(synced.error(), c.error);
    // Compares the whole command count rather than just transfer commands, so even a state
    // question sent before the refusal would fail the case.
    EXPECT_EQ(emulator_->commands().size(), before);
    EXPECT_TRUE(cached_files().empty());
    EXPECT_FALSE(rx.try_recv().has_value()) << "not even a first progress step";
    c.undo();
  }
  // With the stream gone, the recorder idle and the hold let go, the same download runs.
  auto [tx, rx] = runtime::mpsc::channel<SyncProgressDto>(64);
  // The counterpart to the refusals: identical input now succeeds, which shows that they came from
  // the arranged conditions and that none of them lingers.
  auto synced = run([&] { return manager_->sync_files(wanted, tx); });
  ASSERT_TRUE(synced.has_value()) << synced.error().display();
  EXPECT_EQ(synced->failure, std::nullopt);
  EXPECT_EQ(cached_files(), (std::vector<std::string>{"20240105_REC0001.mp3"}));
}

// A recording the recorder begins by itself mid-transfer streams into the file's notifications:
// the transfer ends with the refusal's error as soon as the recorder reports it, nothing of it
// is cached, and the next recording is not asked for. The report ends the transfer itself: with
// the file's last bytes never coming, it does not wait out the transfer's own limit, and with
// the recorder's audio making up the file's size, none of it is kept.
struct RecordingDuringTransfer {
  // Also becomes the test's name suffix, so it may hold only characters that GoogleTest accepts
  // there, without spaces.
  const char* name;
  // With 100, the 200 bytes already sent and these add up to the announced 300, so a check of the
  // size alone would take the mixture for a complete file. With 0 the transfer stays short.
  std::size_t after_the_report;  // bytes the recorder streams once it records
};

// Joins the on-device fixture with GoogleTest's parameter interface, which TEST_P needs for
// GetParam().
class RecordingDuringTransferTest
    : public OnDeviceTest,
      public ::testing::WithParamInterface<RecordingDuringTransfer> {};

TEST_P(RecordingDuringTransferTest, EndsTheTransferAtTheReportAndKeepsNothing) {
  const auto& c = GetParam();
  // The second recording really exists and could be delivered, so its absence from the commands
  // shows that the run stopped and not that there was nothing to fetch. The first is played by the
  // scripted reply.
  connect_with({{"20240105", "REC0002.mp3", bytes_of(300, 2)}});
  const std::string command = "APP&U&20240105&REC0001.mp3";
  emulator_->on_command(CommandRule::when(command).reply({"MCU&U&300"}));
  auto [tx, rx] = runtime::mpsc::channel<SyncProgressDto>(64);
  auto download = rt_.spawn(manager_->sync_files(
      {{std::nullopt, "REC0001.mp3", "20240105"}, {std::nullopt, "REC0002.mp3", "20240105"}},
      tx));
  runtime::TimePoint reported{};
  rt_.block_on([&]() -> boost::asio::awaitable<void> {
    while (emulator_->commands().back() != command) co_await runtime::sleep(1ms);
    emulator_->send_audio(bytes_of(200, 3));
    co_await runtime::sleep(1s);
    emulator_->press_record();
    // The time is taken right after the button press and before any further audio, so the limit
    // below measures the reaction to the report and not the second of waiting before it.
    reported = rt_.clock().now();
    // What the recorder records now is no part of the file.
    if (c.after_the_report > 0) emulator_->send_audio(bytes_of(c.after_the_report, 4));
  });
  auto synced = rt_.block_on(download.join());
  EXPECT_LT(rt_.clock().now() - reported, 10s) << "the transfer's own limit is 60 s";
  ASSERT_TRUE(synced.has_value());
  ASSERT_TRUE(synced->has_value()) << synced->error().display();
  // The run had begun, so the error stands in the reply's `failure` and the call itself succeeds.
  // For a recorder already busy at the start, the same error is the call's own.
  EXPECT_EQ((*synced)->failure, QuorvelleError::internal("RECORDING_ACTIVE"));
  EXPECT_TRUE((*synced)->local_paths.empty());
  EXPECT_TRUE(cached_files().empty());
  EXPECT_EQ(count_of("APP&U&20240105&REC0002.mp3"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, RecordingDuringTransferTest,
    ::testing::Values(RecordingDuringTransfer{"TheFilesLastBytesNeverCome", 0},
                      RecordingDuringTransfer{"TheRecordersAudioMakesUpTheFilesSize", 100}),
    [](const auto& info) { return std::string(info.param.name); });

// The Wi-Fi link's hold outlives the instance that took it: the supervisor's replacement still
// refuses a download until the hold is let go.
TEST_F(OnDeviceTest, AReplacedInstanceStillRefusesADownloadWhileTheWifiLinkHoldsTheRecorder) {
  connect_with({{"20240105", "REC0001.mp3", bytes_of(300, 1)}});
  auto hold = std::make_shared<const WifiLinkHold>();
  manager_->note_wifi_hold(hold);
  disconnect();
  rt_.block_on(runtime::sleep(1200ms));
  // From here manager_ is another instance that never had note_wifi_hold called on it by this
  // test. The refusal can only come from a hold carried over from the first one.
  replace_instance();
  ASSERT_TRUE(connect(fallback_code()).has_value());
  rt_.block_on(runtime::sleep(1s));
  const std::vector<PendingRecording> wanted = {{std::nullopt, "REC0001.mp3", "20240105"}};
  auto [tx, rx] = runtime::mpsc::channel<SyncProgressDto>(64);
  auto refused = run([&] { return manager_->sync_files(wanted, tx); });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), wifi_link_active());
  EXPECT_EQ(count_of("APP&U&20240105&REC0001.mp3"), 0u);
  // Nothing else changes between the two requests, so the hold alone accounts for the different
  // outcomes.
  hold.reset();
  auto synced = run([&] { return manager_->sync_files(wanted, tx); });
  ASSERT_TRUE(synced.has_value()) << synced.error().display();
  EXPECT_EQ(cached_files(), (std::vector<std::string>{"20240105_REC0001.mp3"}));
}

TEST_F(OnDeviceTest, AFailedWriteIsTheRunsError) {
  // A valid recording, so the transfer itself succeeds and the error can only come from storing
  // it. cached_files() is not used in this test, as it would try to iterate over a plain file.
  connect_with({{"20240105", "REC0001.mp3", bytes_of(300, 1)}});
  // The cache folder's place is taken by a file: nothing can be written under it.
  std::ofstream(cache()) << "not a folder";
  auto [tx, rx] = runtime::mpsc::channel<SyncProgressDto>(64);
  auto synced = run([&] {
    return manager_->sync_files({{std::nullopt, "REC0001.mp3", "20240105"}}, tx);
  });
  ASSERT_TRUE(synced.has_value()) << synced.error().display();
  // Both lists are empty and the system's message for a path component that is no folder is passed
  // on after "write failed: ". As bytes had been asked for, this is a reply with a failure and not
  // a plain error.
  EXPECT_EQ(*synced,
            (SyncFilesReply{{}, {}, QuorvelleError::sync("write failed: Not a directory")}));
}

TEST_F(OnDeviceTest, AnEmptyDownloadMakesTheCacheFolderAndReportsNothing) {
  connect_with();
  auto [tx, rx] = runtime::mpsc::channel<SyncProgressDto>(4);
  auto synced = run([&] { return manager_->sync_files({}, tx); });
  ASSERT_TRUE(synced.has_value());
  // No files means success with a default reply: no paths, no recordings and no failure.
  EXPECT_EQ(*synced, SyncFilesReply{});
  EXPECT_TRUE(fs::is_directory(cache()));
  EXPECT_FALSE(rx.try_recv().has_value());
}

TEST_F(OnDeviceTest, DeletesRetryAndRefreshTheListAfterwards) {
  const RecordingFile kept{"20240105", "REC0001.mp3", bytes_of(3, 1)};
  // One delete request. `took` is a lower bound with 100 ms of slack, and `retry_lines` counts the
  // logged retries, which is one less than the attempts made on a recording.
  struct Case {
    const char* name;
    std::vector<CommandRule> rules;
    std::vector<PendingRecording> targets;
    std::optional<std::uint32_t> attempts;
    std::optional<QuorvelleError> error;
    std::vector<std::string> sent;
    runtime::Duration took;
    std::size_t retry_lines;
  };
  const PendingRecording rec{std::nullopt, "REC0001.mp3", "20240105"};
  const PendingRecording other{std::nullopt, "REC0009.mp3", "20240105"};
  // Order matters: `kept` must survive until the last case deletes it. The first rule is limited
  // to two uses, just the two default attempts, so later cases get normal answers. A target that
  // runs out of attempts ends the request, so `other` is not tried there and no APP&UPDATA
  // follows. A limit of 0, or an entry without a folder, deletes nothing but still refreshes the
  // list. Refusals are repeated without a pause, hence three attempts in 0 s.
  const std::vector<Case> cases = {
      {"never acknowledged: two attempts of 30 s, no refresh",
       {CommandRule::when("APP&D&").silent().only(2)},
       {rec, other},
       std::nullopt,
       QuorvelleError::sync("delete ack timeout"),
       {"APP&D&20240105&REC0001.mp3", "APP&D&20240105&REC0001.mp3"},
       60s,
       1},
      {"refused by the recorder",
       {},
       {other},
       3u,
       QuorvelleError::sync("device reported delete error (MCU&D&ERR)"),
       {"APP&D&20240105&REC0009.mp3", "APP&D&20240105&REC0009.mp3", "APP&D&20240105&REC0009.mp3"},
       0s,
       2},
      {"an attempt limit of 0 deletes nothing", {}, {rec}, 0u, std::nullopt, {"APP&UPDATA"}, 0s, 0},
      {"entries without a folder are skipped",
       {},
       {{std::nullopt, "REC0001.mp3", std::nullopt}},
       std::nullopt,
       std::nullopt,
       {"APP&UPDATA"},
       0s,
       0},
      {"an unsafe name is refused before anything is sent",
       {},
       {rec, {std::nullopt, "REC&0001.mp3", "20240105"}},
       std::nullopt,
       QuorvelleError::invalid_argument("unsafe device file name"),
       {},
       0s,
       0},
      {"acknowledged at once",
       {},
       {rec},
       std::nullopt,
       std::nullopt,
       {"APP&D&20240105&REC0001.mp3", "APP&UPDATA"},
       0s,
       0},
  };
  connect_with({kept});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Moves the mark for each case, so sent() shows only this request's commands.
    commands_before_ = emulator_->commands().size();
    for (const auto& rule : c.rules) emulator_->on_command(rule);
    logs_.clear();
    runtime::Duration took{};
    auto deleted = timed([&] { return manager_->delete_recordings(c.targets, c.attempts); }, took);
    if (c.error) {
      ASSERT_FALSE(deleted.has_value());
      EXPECT_EQ(deleted.error(), *c.error) << deleted.error().display();
    } else {
      EXPECT_TRUE(deleted.has_value()) << deleted.error().display();
    }
    EXPECT_EQ(sent(), c.sent);
    EXPECT_GE(took, c.took);
    EXPECT_LT(took, c.took + 100ms);
    // The numbers in the log count retries and not attempts: two attempts give "1/1", three end
    // with "2/2". The recording's name is redacted while the folder stays readable.
    EXPECT_EQ(mentions("delete_recordings: retry "), c.retry_lines);
    if (c.retry_lines == 1) {
      EXPECT_TRUE(logged("delete_recordings: retry 1/1 for 20240105/<redacted>.mp3"));
    }
    if (c.retry_lines == 2) {
      EXPECT_TRUE(logged("delete_recordings: retry 2/2 for 20240105/<redacted>.mp3"));
    }
  }
  EXPECT_TRUE(emulator_->state().files.empty()) << "the last case deleted the recording";
}

// The emulator is started but never connected, and the check must work regardless. An unknown
// radio state counts as unavailable and logs the same line as a radio that is off, while the
// permission reads as granted in all three cases.
TEST_F(OnDeviceTest, TheBluetoothCheckReadsTheRadioWithoutALink) {
  using platform::ble::RadioState;
  start();
  const struct {
    std::optional<RadioState> radio;
    bool available;
  } cases[] = {{RadioState::on, true}, {RadioState::off, false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.available);
    sim_.set_radio(c.radio);
    logs_.clear();
    const BluetoothStatusDto status = run([&] { return manager_->check_bluetooth(); });
    EXPECT_EQ(status.available, c.available);
    EXPECT_EQ(status.permission_status, "granted");
    EXPECT_EQ(mentions("check_bluetooth: Bluetooth is powered off"), c.available ? 0u : 1u);
    EXPECT_TRUE(logged("check_bluetooth: detailed permission state = Authorized"));
  }
  // The check asks the local radio only; no command reached the recorder.
  EXPECT_TRUE(emulator_->commands().empty());
}

}  // namespace
}  // namespace tavio::quorvelle
