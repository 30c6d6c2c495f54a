// The per-file loop on virtual time over a real store, the scripted transfer and an engine the
// test drives: tries, pauses and their log lines, re-selection, cancellation, a recorder that
// goes away, and that nothing is lost or submitted twice when the engine refuses recordings or
// the process that fetched them ended.

#include "app/quorvelle/bulk_download/per_file_loop.h"

#include <gtest/gtest.h>

#include "app/quorvelle/bulk_download/cache_name.h"
#include "app/quorvelle/bulk_download/completion.h"
#include "app/quorvelle/bulk_download/retry_failed.h"
#include "app/quorvelle/bulk_download/whole_file_test_support.h"

namespace tavio::app::quorvelle {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using storage::SyncStatus;
using tavio::testing::FakeDownload;
using test::WholeFileFixture;

// The default is a lost link, which the loop tries again; a caller passes another error to reach a
// different branch. One script can serve several tries: the "three failures" case queues a single
// one and still sees three failed attempts, so the scripted transfer goes on repeating its last
// script.
FakeDownload failing_attempt(TransferError error = TransferError::interrupted("link lost")) {
  FakeDownload d;
  d.error = std::move(error);
  return d;
}
// The content is an encrypted recording that the fixture's key opens, so the file passes the
// pipeline's decrypt step as well as the transfer.
FakeDownload succeeding_attempt() {
  FakeDownload d;
  d.content = test::encrypted_recording();
  return d;
}

// Bundles one recorder, store, engine and log capture. Pass counters, rows and events accumulate
// in it, so each table case builds a new one rather than sharing it.
struct Loop {
  WholeFileFixture f;
  tavio::testing::LogCapture logs;
  // The recorder listed is the connected one: its listings may settle its rows.
  Loop() {
    f.device_manager->serial = "QV-1";
    f.ctx.transfer_kind = TransferTransport::Ble;
  }

  // Returns the virtual time the walk took, read inside the coroutine so that the pauses between
  // tries show up exactly. The lambda captures by reference, which holds because block_on does not
  // return before the coroutine has finished.
  runtime::Duration run(const std::vector<DiscoveredFile>& files) {
    return f.rt.block_on([&]() -> awaitable<runtime::Duration> {
      const auto start = runtime::now();
      co_await process_discovered_files(*f.pass, f.ctx, files);
      co_return runtime::now() - start;
    });
  }
  // Keeps the order in which the lines were logged, so a caller can compare the whole sequence or
  // just count the matches.
  std::vector<std::string> lines_starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& line : test::bulk_lines(logs)) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }
  // The order is downloaded, skipped, failed, decrypt_failed. A decryption failure raises both of
  // the last two, so it reads {0, 0, 1, 1}.
  std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t> counts() const {
    return {f.pass->downloaded, f.pass->skipped, f.pass->failed, f.pass->decrypt_failed};
  }
};

TEST(PerFileLoopTest, TriesAndFinalFailures) {
  struct Case {
    std::string label;
    std::vector<FakeDownload> scripts;
    // Virtual time, so it can be compared for equality: a pause of 2 s lies between two tries, and
    // none follows the last one.
    runtime::Duration elapsed;
    // Counts the failures that were followed by another try. The last failure of a file is logged
    // with a different text and does not count here.
    std::size_t retry_lines;
    std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t> counts;
    std::string status;
    std::size_t failed_events;
  };
  // Three failed tries have two pauses between them, hence 4 s and two retry lines; a success on
  // the second try has one of each. The undecryptable file transfers without trouble and is not
  // fetched again, hence 0 s and no retry line.
  const std::vector<Case> cases{
      {"three failures", {failing_attempt()}, 4s, 2, {0, 0, 1, 0}, "download_failed", 1},
      {"second try succeeds",
       {failing_attempt(), succeeding_attempt()},
       2s,
       1,
       {1, 0, 0, 0},
       "downloaded",
       0},
      {"decryption fails",
       {[] {
         // Filler bytes that arrive complete but do not decrypt, so the failure comes after the
         // transfer and not from it.
         FakeDownload d;
         d.content.assign(4096, 0x5a);
         return d;
       }()},
       0s,
       0,
       {0, 0, 1, 1},
       "decrypt_failed",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Loop l;
    for (const auto& s : c.scripts) l.f.transfer->script_download("RECORD", "a.mp3", s);
    EXPECT_EQ(l.run({l.f.file("a.mp3")}), c.elapsed);
    EXPECT_EQ(l.lines_starting("[bulk_download] Transfer failed for <redacted>.mp3").size(), c.retry_lines);
    EXPECT_EQ(l.counts(), c.counts);
    EXPECT_EQ(l.f.status_of(l.f.key("a.mp3")), c.status);
    EXPECT_EQ(l.f.events.named("bulk_download:file_failed").size(), c.failed_events);
    // The same single event is expected whether the file took one try or three: progress announces
    // the file, not the attempt.
    EXPECT_EQ(
        l.f.events.named("bulk_download:progress"),
        std::vector<std::string>{R"({"completedFiles":0,"totalFiles":1,"currentFileName":"a.mp3",)"
                                 R"("bytesTransferred":0,"bytesTotal":0,"transferMethod":"usb"})"});
  }
  // Run once more outside the table to pin the exact wording. The third failure gets no "attempt
  // 3/3" line; it appears as "Failed to process" instead, and in the one event.
  Loop l;
  l.f.transfer->script_download("RECORD", "a.mp3", failing_attempt());
  l.run({l.f.file("a.mp3")});
  EXPECT_EQ(l.lines_starting("[bulk_download] Transfer failed"),
            (std::vector<std::string>{
                "[bulk_download] Transfer failed for <redacted>.mp3 (attempt 1/3): Transfer error: "
                "Transfer interrupted: link lost",
                "[bulk_download] Transfer failed for <redacted>.mp3 (attempt 2/3): Transfer error: "
                "Transfer interrupted: link lost"}));
  EXPECT_EQ(l.lines_starting("[bulk_download] Failed to process"),
            std::vector<std::string>{"[bulk_download] Failed to process <redacted>.mp3: Transfer error: "
                                     "Transfer interrupted: link lost"});
  // A lost link is reported as retryable even though the budget is spent, unlike a refused file
  // name, which is reported with false.
  EXPECT_EQ(l.f.events.named("bulk_download:file_failed"),
            std::vector<std::string>{R"({"deviceFilename":"a.mp3","error":"Transfer error: )"
                                     R"(Transfer interrupted: link lost","retryable":true})"});
}

TEST(PerFileLoopTest, ReSelectionGivesAFreshBudget) {
  Loop l;
  l.f.transfer->script_download("RECORD", "a.mp3", failing_attempt());
  l.f.transfer->script_download("RECORD", "a.mp3", failing_attempt());
  // The change of transport arrives on the third try, the last of the first budget. If the count
  // carried over to the new transport, the file would fail right here.
  l.f.transfer->script_download("RECORD", "a.mp3",
                                failing_attempt(TransferError::transport_changed()));
  // The second transport has its own script queue, so its two failures and its success are used up
  // separately from those of the first. The selector's capture shares ownership of it.
  auto usb = std::make_shared<tavio::testing::FakeTransfer>(kUsbTransferConfig);
  usb->script_download("RECORD", "a.mp3", failing_attempt());
  usb->script_download("RECORD", "a.mp3", failing_attempt());
  usb->script_download("RECORD", "a.mp3", succeeding_attempt());
  l.f.ctx.select_transport = [usb] {
    return TransportSelection{std::make_shared<test::FakeOpener>(usb),
                              std::make_shared<NoLinkTeardown>(), TransferTransport::Usb};
  };
  // Two pauses before the switch and two after it make 2 + 2 + 2 + 2 = 8 s, so the switch itself
  // adds no pause.
  EXPECT_EQ(l.run({l.f.file("a.mp3")}), 8s);
  EXPECT_EQ(l.counts(), std::make_tuple(1U, 0U, 0U, 0U));
  EXPECT_EQ(l.f.events.named("bulk_download:progress").size(), 1U) << "not sent again";
  EXPECT_EQ(l.f.engine.take().size(), 1U);
}

TEST(PerFileLoopTest, AFailedReSelectionFailsTheFileWithoutTouchingTheStore) {
  Loop l;
  l.f.transfer->script_download("RECORD", "a.mp3",
                                failing_attempt(TransferError::transport_changed()));
  l.f.transfer->script_download("RECORD", "b.mp3", succeeding_attempt());
  // The selection itself returns normally; the error sits in the opener and surfaces when the new
  // transport is opened.
  l.f.ctx.select_transport = [] {
    return TransportSelection{std::make_shared<test::FakeOpener>(std::unexpected(
                                  BulkSyncError(BulkSyncError::Kind::device_not_connected))),
                              std::make_shared<NoLinkTeardown>(), TransferTransport::Usb};
  };
  l.run({l.f.file("a.mp3"), l.f.file("b.mp3")});
  // The download of b.mp3 is scripted on the first transfer, so its success also shows that the
  // pass keeps that transfer when the new one cannot be opened.
  EXPECT_EQ(l.counts(), std::make_tuple(1U, 0U, 1U, 0U));
  // "(none)" means that the key has no row. The file stays untracked, so a later pass can take it
  // up from the start.
  EXPECT_EQ(l.f.status_of(l.f.key("a.mp3")), "(none)");
  EXPECT_TRUE(l.lines_starting("[bulk_download] Failed to process <redacted>.mp3").empty());
}

TEST(PerFileLoopTest, CancelDuringThePauseEndsAtTheNextTry) {
  Loop l;
  l.f.transfer->script_download("RECORD", "a.mp3", failing_attempt());
  l.f.transfer->script_download("RECORD", "b.mp3", succeeding_attempt());
  // Stored before the token is cancelled, so the reason is already there when the loop notices the
  // cancellation and copies it to the pass.
  l.f.ctx.handle->cancel_reason->store("user_stop");
  // The token is a parameter and not a capture: a coroutine's parameters live in its own frame,
  // while the closure object is gone once this statement ends.
  l.f.rt.spawn_detached(
      [](runtime::CancellationToken t) -> awaitable<void> {
        // One second falls in the middle of the 2 s pause after the first failure, when no
        // transfer is running.
        co_await runtime::sleep(1s);
        t.cancel();
      }(l.f.pass->cancel_token),
      "cancel");
  EXPECT_EQ(l.run({l.f.file("a.mp3"), l.f.file("b.mp3")}), 2s) << "the pause is not cut short";
  EXPECT_EQ(l.f.pass->reason, "user_stop");
  // The interrupted file counts neither as failed nor as skipped. Counting it as failed would
  // report an error for something that was asked for.
  EXPECT_EQ(l.counts(), std::make_tuple(0U, 0U, 0U, 0U));
  EXPECT_TRUE(l.f.events.named("bulk_download:file_failed").empty());
  for (auto& call : l.f.transfer->calls()) EXPECT_NE(call, "download RECORD/b.mp3");
  EXPECT_EQ(l.lines_starting("[bulk_download] Cancelled during <redacted>.mp3").size(), 1U);
}

TEST(PerFileLoopTest, ARecorderThatStaysAwayEndsThePass) {
  Loop l;
  l.f.transfer->script_download("RECORD", "a.mp3", failing_attempt(TransferError::not_connected()));
  l.f.transfer->script_download("RECORD", "b.mp3", succeeding_attempt());
  l.run({l.f.file("a.mp3"), l.f.file("b.mp3"), l.f.file("c.mp3")});
  EXPECT_EQ(l.f.pass->reason, "device_disconnected");
  // Three files are listed but one is counted: the pass ends at a.mp3, and the others keep no
  // trace that would mark them as failed.
  EXPECT_EQ(l.counts(), std::make_tuple(0U, 0U, 1U, 0U));
  EXPECT_EQ(l.f.status_of(l.f.key("a.mp3")), "download_failed");
  EXPECT_EQ(l.f.events.named("bulk_download:file_failed").size(), 1U)
      << "the other files are not failed in turn";
  // Matches the end of the call text, so it rules out a delete of b.mp3 as well as a download.
  for (auto& call : l.f.transfer->calls()) EXPECT_FALSE(call.ends_with("b.mp3")) << call;
}

// A recording renamed on the recorder's USB volume may hold any UTF-8 text: it is synced like
// any other. A name the recorder's commands or a file system cannot carry fails once, says why
// and what to do, and holds back none of the other recordings of its folder.
TEST(PerFileLoopTest, UnicodeNamesAreSyncedAndARefusedNameHoldsBackNothing) {
  struct Case {
    std::string name;
    std::string why;  // empty: synced
  };
  // The name with the no-break space is split into two literals because a hex escape takes in all
  // the hex digits that follow it, and the "b" would be read as one. Two dots inside a longer name
  // are accepted, since they do not form a path component of their own.
  const std::vector<Case> cases{
      {"M\xc3\xbcller_Konsultation.mp3", ""},
      {"\xe9\x8c\xb2\xe9\x9f\xb3.mp3", ""},
      {"a\xc2\xa0"
       "b.mp3",
       ""},
      {"Termin..2.mp3", ""},
      {"Meier&Sohn.mp3", "the recorder's commands use '&' to separate their fields"},
      {"a\x01.mp3", "it holds a control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loop l;
    // Success is scripted for the refused names too, so a failure can come only from the check of
    // the name and not from the transfer.
    l.f.transfer->script_download("RECORD", c.name, succeeding_attempt());
    l.f.transfer->script_download("RECORD", "after.mp3", succeeding_attempt());
    l.run({l.f.file(c.name), l.f.file("after.mp3")});
    EXPECT_EQ(l.f.status_of(l.f.key("after.mp3")), "downloaded") << "the folder goes on";
    if (c.why.empty()) {
      EXPECT_EQ(l.counts(), std::make_tuple(2U, 0U, 0U, 0U));
      EXPECT_EQ(l.f.status_of(l.f.key(c.name)), "downloaded");
      continue;
    }
    EXPECT_EQ(l.counts(), std::make_tuple(1U, 0U, 1U, 0U));
    // A refused name is not a link failure: it uses no tries and causes no pause.
    EXPECT_TRUE(l.lines_starting("[bulk_download] Transfer failed").empty());
    for (const auto& call : l.f.transfer->calls())
      EXPECT_FALSE(call.starts_with("download") && call.find(c.name) != std::string::npos) << call;
    const auto failed = l.f.events.named("bulk_download:file_failed");
    ASSERT_EQ(failed.size(), 1U);
    const auto payload = nlohmann::json::parse(failed.front());
    EXPECT_EQ(payload["retryable"], false) << "trying again will not help";
    EXPECT_EQ(payload["error"],
              "Transfer error: Unsafe device filename rejected: " + c.name + " \u2014 " + c.why +
                  "; rename it on the recorder's USB volume to sync it");
    // The event carries the full name because the user has to find and rename the file; the log
    // must not.
    EXPECT_FALSE(l.logs.contains(c.name)) << "a patient's name stays out of the log";
  }
}

TEST(PerFileLoopTest, ALongLegalNameGetsACacheNameWithinTheFileSystemsLimit) {
  // 255 bytes, the longest name a recorder's FAT volume holds.
  const std::string name = std::string(251, 'R') + ".mp3";
  Loop l;
  l.f.transfer->script_download("RECORD", name, succeeding_attempt());
  l.run({l.f.file(name)});
  EXPECT_EQ(l.counts(), std::make_tuple(1U, 0U, 0U, 0U));
  // The message indexes the first event, which is fine for an empty list: the streamed part is
  // evaluated only when the expectation fails.
  EXPECT_TRUE(l.f.events.named("bulk_download:file_failed").empty())
      << l.f.events.named("bulk_download:file_failed")[0];
  const auto row = l.f.row(l.f.key(name));
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->status, "downloaded");
  ASSERT_TRUE(row->local_encrypted_path.has_value());
  const std::filesystem::path cached(*row->local_encrypted_path);
  // Shortening changes the last path component alone; the copy stays in the directory where the
  // fixture expects it.
  EXPECT_EQ(cached.parent_path(), l.f.cached(name).parent_path());
  // The bound is eight bytes below the 255 of the recorder's name, so a cache name that merely
  // repeated the original would fail here.
  EXPECT_LE(cached.filename().string().size(), 247U);
  EXPECT_TRUE(cached.filename().string().ends_with(".mp3"));
  // The engine uploads the recording under the recorder's name, from a copy whose name fits.
  const auto tasks = l.f.engine.take();
  ASSERT_EQ(tasks.size(), 1U);
  EXPECT_EQ(tasks[0].upload_name, name);
  EXPECT_LE(tasks[0].audio_path.filename().string().size(), 247U);
}

TEST(PerFileLoopTest, ANameSpellingOutALongNamesCacheNameKeepsCopiesOfItsOwn) {
  const std::string long_name = std::string(300, 'R') + ".mp3";
  // A legal name that equals the shortened form of the long one. If short names were always used
  // unchanged, both recordings would share one cached file and the second download would overwrite
  // the first.
  const std::string crafted = cache_name(long_name);
  Loop l;
  l.f.on_recorder(long_name);
  l.f.on_recorder(crafted);
  l.run({l.f.file(long_name), l.f.file(crafted)});
  EXPECT_EQ(l.counts(), std::make_tuple(2U, 0U, 0U, 0U));
  const auto long_row = l.f.row(l.f.key(long_name));
  const auto crafted_row = l.f.row(l.f.key(crafted));
  ASSERT_TRUE(long_row && long_row->local_encrypted_path);
  ASSERT_TRUE(crafted_row && crafted_row->local_encrypted_path);
  EXPECT_NE(*long_row->local_encrypted_path, *crafted_row->local_encrypted_path);
  for (const auto& path : {*long_row->local_encrypted_path, *crafted_row->local_encrypted_path})
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
  // Each decrypted copy is its own until the engine is done with it.
  const auto tasks = l.f.engine.take();
  ASSERT_EQ(tasks.size(), 2U);
  EXPECT_NE(tasks[0].audio_path, tasks[1].audio_path);
  for (const auto& task : tasks) EXPECT_TRUE(std::filesystem::exists(task.audio_path));
}

TEST(PerFileLoopTest, SettledFilesAreCountedWithoutProgress) {
  Loop l;
  l.f.insert_row(l.f.key("a.mp3"), SyncStatus::completed);
  l.f.transfer->script_download("RECORD", "b.mp3", succeeding_attempt());
  l.run({l.f.file("a.mp3"), l.f.file("b.mp3", 0)});
  EXPECT_EQ(l.counts(), std::make_tuple(1U, 1U, 0U, 0U));
  // completedFiles is already 1 although a.mp3 sent no event of its own: settled files still move
  // the position forward.
  EXPECT_EQ(
      l.f.events.named("bulk_download:progress"),
      std::vector<std::string>{R"({"completedFiles":1,"totalFiles":2,"currentFileName":"b.mp3",)"
                               R"("bytesTransferred":0,"bytesTotal":0,"transferMethod":"usb"})"});
}

// Runs the retry of stranded recordings as the retry command would.
std::uint32_t retry(WholeFileFixture& f, test::EngineStub& engine) {
  // The engine comes from the caller, so a retry can go to a different engine from the one the
  // pass used, as it would in a new process.
  RetryFailedRequest request{engine.handle, f.state, f.dir.path(), "user-1", test::binding_key()};
  auto queued = f.rt.block_on(resubmit_failed_recordings(std::move(request)));
  EXPECT_TRUE(queued.has_value()) << queued.error().display();
  // An error also yields 0, but the expectation above has then already failed the test, so it
  // cannot pass for "nothing to retry".
  return queued ? queued->queued : 0;
}

TEST(PerFileLoopTest, NothingIsLostWhenTheEngineRefuses) {
  Loop l;
  const std::vector<std::string> names{"a.mp3", "b.mp3", "c.mp3"};
  std::vector<DiscoveredFile> files;
  for (auto& n : names) {
    l.f.transfer->script_download("RECORD", n, succeeding_attempt());
    files.push_back(l.f.file(n));
  }
  // Closed before the run, so each file gets through download, decryption and the recorder's
  // delete and is refused only at submission.
  l.f.engine.close();
  l.run(files);
  EXPECT_EQ(l.counts(), std::make_tuple(0U, 0U, 3U, 0U));
  // The pipeline deletes the recorder's copy before it submits, so the cached file is now the only
  // copy. The row must say upload_failed and the file must remain, or the recording is lost.
  for (auto& n : names) {
    EXPECT_EQ(l.f.status_of(l.f.key(n)), "upload_failed") << n;
    EXPECT_TRUE(std::filesystem::exists(l.f.cached(n))) << n;
  }
  EXPECT_EQ(l.f.deletes().size(), 3U) << "the recorder's storage is freed at once";
  EXPECT_EQ(l.lines_starting("[bulk_download] Transfer failed").size(), 0U) << "no refetch";

  // A second engine is needed because the first one stays closed.
  test::EngineStub running;
  EXPECT_EQ(retry(l.f, running), 3U);
  EXPECT_EQ(retry(l.f, running), 0U) << "queued tasks are not submitted twice";
  auto tasks = running.take();
  ASSERT_EQ(tasks.size(), 3U);
  for (auto& task : tasks) {
    // Success is reported through the callback the retry attached to the task; that callback is
    // what removes the cached copy.
    l.f.rt.block_on(task.on_complete(engine::TaskOutcome::succeeded(task.task_id, "s")));
  }
  // Drops the tasks, and with them whatever they still hold, before the files and the next retry
  // are checked.
  tasks.clear();
  for (auto& n : names) {
    EXPECT_FALSE(std::filesystem::exists(l.f.cached(n))) << n;
  }
  EXPECT_EQ(retry(l.f, running), 0U);

  // A later pass over the emptied recorder settles what the retry could not know.
  l.f.transfer->set_dirs(std::vector<std::string>{"RECORD"});
  l.f.rt.block_on([&]() -> awaitable<void> {
    auto found = co_await discover_legacy_files(l.f.ctx, *l.f.pass);
    // The coroutine form is required: the plain assertion uses a return statement, which a
    // coroutine does not allow.
    CO_ASSERT_TRUE(found.has_value());
    co_await process_discovered_files(*l.f.pass, l.f.ctx, found->files);
    // Runs last because it compares the rows with what discovery found; this is the step that may
    // remove rows whose file is no longer listed.
    co_await reconcile_orphans(l.f.ctx, *l.f.pass, *found);
  });
  for (auto& n : names) EXPECT_EQ(l.f.status_of(l.f.key(n)), "(none)") << n;
  EXPECT_EQ(retry(l.f, running), 0U);
  EXPECT_TRUE(running.take().empty()) << "each uploaded exactly once";
}

TEST(PerFileLoopTest, RecordingsLeftByAKilledProcessAreResubmittedOnce) {
  // No pass runs here. Rows and cached files are placed by hand, as a process leaves them when it
  // ends between recording the download and uploading it.
  WholeFileFixture before;
  for (auto n : {"a.mp3", "b.mp3"}) {
    before.insert_row(before.key(n), SyncStatus::downloaded);
    before.put_in_cache(n);
  }
  before.insert_row(before.key("held.mp3"), SyncStatus::downloaded);
  before.put_in_cache("held.mp3");
  // This process still has a task queued for one of them.
  std::shared_ptr<storage::InFlightClaim> held =
      storage::InFlightClaim::take(before.state->in_flight, before.key("held.mp3"));

  test::EngineStub engine;
  // Two of the three rows qualify. The second call finds the same rows, but their tasks are still
  // pending, so it queues nothing.
  EXPECT_EQ(retry(before, engine), 2U);
  EXPECT_EQ(retry(before, engine), 0U);
  auto tasks = engine.take();
  ASSERT_EQ(tasks.size(), 2U);
  EXPECT_EQ(tasks[0].task_id, "a.mp3");
  EXPECT_EQ(tasks[1].task_id, "b.mp3");
  for (auto& task : tasks) {
    // A failed completion must keep the cached copy, since the retry below needs it again.
    before.rt.block_on(task.on_complete(engine::TaskOutcome::failed(task.task_id, "offline")));
  }
  // A task can hold the claim on its recording, so the tasks have to go before the next retry can
  // take the rows.
  tasks.clear();
  EXPECT_EQ(before.status_of(before.key("a.mp3")), "upload_failed");
  EXPECT_EQ(retry(before, engine), 2U) << "a failed upload is retried again";
  EXPECT_EQ(before.status_of(before.key("held.mp3")), "downloaded");
}

// The service answered a recording's audio, then the process ended before the task's clean-up.
// The row already says so: neither the retry nor a later pass sends the audio again; whichever
// comes first drops the stale copies, a pass retries only the recorder's delete, and the row
// goes once the recorder's copy is gone.
TEST(PerFileLoopTest, AudioTheServiceAnsweredIsNeverSentAgainAfterACrash) {
  struct Case {
    std::string label;
    bool delete_fails;  // the pipeline's delete of the recorder's copy
    bool retry_first;   // the retry command runs before the next pass
    bool task_runs;     // this process still runs the task meanwhile
  };
  const std::vector<Case> cases{
      {"recorder's copy deleted, next pass", false, false, false},
      {"recorder's copy deleted, retry first", false, true, false},
      {"recorder's copy kept, next pass", true, false, false},
      {"recorder's copy kept, retry first", true, true, false},
      {"recorder's copy kept, its task still running", true, true, true},
  };
  // The real size of the content, so that the later listing agrees with what was downloaded and
  // recorded.
  const auto size = test::encrypted_recording().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Loop l;
    const auto key = l.f.key("a.mp3");
    l.f.transfer->script_download("RECORD", "a.mp3", succeeding_attempt());
    if (c.delete_fails) {
      l.f.transfer->set_delete_result("RECORD", "a.mp3",
                                      std::unexpected(TransferError::delete_failed("busy")));
    }
    l.run({l.f.file("a.mp3", size)});
    auto tasks = l.f.engine.take();
    ASSERT_EQ(tasks.size(), 1U);
    ASSERT_TRUE(tasks[0].audio_answered);
    const auto decrypted = tasks[0].audio_path;
    // Calls only the hook for the answered audio and not the completion, which is the gap in which
    // the process may end.
    l.f.rt.block_on(tasks[0].audio_answered("sess-1"));
    auto row = l.f.row(key);
    ASSERT_TRUE(row);
    // The status is the same whether or not the recorder's delete worked. The session and the
    // reason are what mark the audio as delivered, so the row is not mistaken for one that still
    // needs an upload.
    EXPECT_EQ(row->status, "device_delete_failed");
    EXPECT_EQ(row->session_id, "sess-1");
    EXPECT_EQ(row->error_reason, std::string(kUploadedRecorderCopyUnconfirmed));
    std::optional<engine::SessionTask> running_task;
    // Moved out before the clear, so that this one task outlives the retry and the next pass and
    // keeps its hold on the copies.
    if (c.task_runs) running_task = std::move(tasks[0]);
    tasks.clear();  // otherwise the process ended: the completion never runs
    ASSERT_TRUE(std::filesystem::exists(l.f.cached("a.mp3")));
    ASSERT_TRUE(std::filesystem::exists(decrypted));

    // Separate from the loop's engine, so that a second upload can be traced to the retry or to
    // the pass.
    test::EngineStub retrying;
    if (c.retry_first) {
      EXPECT_EQ(retry(l.f, retrying), 0U);
      // A running task still owns its copies; otherwise they are stale.
      EXPECT_EQ(std::filesystem::exists(l.f.cached("a.mp3")), c.task_runs);
      EXPECT_EQ(std::filesystem::exists(decrypted), c.task_runs);
    }

    // The next pass, the recorder answering deletes again.
    l.f.transfer->set_delete_result("RECORD", "a.mp3", {});
    l.f.transfer->set_dirs(std::vector<std::string>{"RECORD"});
    // The recorder still lists the file only where its delete failed; otherwise the listing is
    // empty and the row has no counterpart.
    l.f.transfer->set_files("RECORD", c.delete_fails ? std::vector<DeviceFileEntry>{{"a.mp3", size}}
                                                     : std::vector<DeviceFileEntry>{});
    l.f.rt.block_on([&]() -> awaitable<void> {
      auto found = co_await discover_legacy_files(l.f.ctx, *l.f.pass);
      CO_ASSERT_TRUE(found.has_value());
      co_await process_discovered_files(*l.f.pass, l.f.ctx, found->files);
      co_await reconcile_orphans(l.f.ctx, *l.f.pass, *found);
    });
    // Failed attempts count too: a refused delete in the first pass and the repeated one make 2,
    // while a delete that worked at once is not repeated and stays at 1.
    EXPECT_EQ(l.f.deletes().size(), c.delete_fails ? 2U : 1U);
    if (c.task_runs) {
      // The running task still owns its copies and the row; its completion settles them.
      EXPECT_TRUE(std::filesystem::exists(l.f.cached("a.mp3")));
      EXPECT_EQ(l.f.status_of(key), "device_delete_failed");
      // The late completion still has to clean up both copies, even though a pass has looked at
      // the row in the meantime.
      l.f.rt.block_on(running_task->on_complete(engine::TaskOutcome::succeeded("a.mp3", "sess-1")));
      running_task.reset();
    }
    EXPECT_FALSE(std::filesystem::exists(l.f.cached("a.mp3")));
    EXPECT_FALSE(std::filesystem::exists(decrypted));
    // A row whose task ran to its end waits for a pass that no longer lists the file.
    EXPECT_EQ(l.f.status_of(key), c.task_runs ? "device_delete_failed" : "(none)");
    EXPECT_EQ(retry(l.f, retrying), 0U);
    EXPECT_TRUE(retrying.take().empty());
    EXPECT_TRUE(l.f.engine.take().empty()) << "sent once";
  }
}

}  // namespace
}  // namespace tavio::app::quorvelle
