// Recording and file commands against a stand-in actor: what each sends, what it makes of the
// answer, and the download's events.
#include "plugins/quorvelle/commands/file_commands.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "plugins/quorvelle/commands/recorded_events_for_test.h"
#include "plugins/quorvelle/commands/recording_commands.h"
#include "plugins/quorvelle/commands/stand_in_actor_for_test.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct FileCommandsTest : ::testing::Test {
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  test::StandInActor actor{rt};
  test::RecordedEvents events;

  template <typename T>
  T finish(runtime::JoinHandle<T>& task) {
    auto joined = rt.block_on(task.join());
    EXPECT_TRUE(joined.has_value());
    return std::move(*joined);
  }
};

const QuorvelleError kNotConnected = QuorvelleError::connection("NOT_CONNECTED");

TEST_F(FileCommandsTest, StartRecordingSendsTheUiSessionIdOrAFreshOne) {
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}");
  struct Row {
    const char* what;
    std::optional<StartRecordingArgs> args;
    std::optional<std::string> sent;  // none: a generated id
  };
  const std::vector<Row> rows = {
      {"no args", std::nullopt, std::nullopt},
      {"no session id", StartRecordingArgs{}, std::nullopt},
      {"session id", StartRecordingArgs{"S-7"}, "S-7"},
      {"empty session id", StartRecordingArgs{""}, ""},
      {"256-byte session id", StartRecordingArgs{std::string(256, 's')}, std::string(256, 's')},
  };
  std::set<std::string> generated;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (int call = 0; call < 2; ++call) {
      auto task = rt.spawn(start_recording(actor.handle(), row.args));
      auto message = actor.next_as<command::StartRecording>();
      if (row.sent) {
        EXPECT_EQ(message.session_id, *row.sent);
      } else {
        EXPECT_TRUE(std::regex_match(message.session_id, uuid)) << message.session_id;
        generated.insert(message.session_id);
      }
      (void)message.reply.send(std::expected<void, QuorvelleError>{});
      EXPECT_TRUE(finish(task).has_value());
    }
  }
  EXPECT_EQ(generated.size(), 4u);

  // The actor's refusal is the answer.
  auto refused = rt.spawn(start_recording(actor.handle(), std::nullopt));
  (void)actor.next_as<command::StartRecording>().reply.send(std::unexpected(kNotConnected));
  EXPECT_EQ(finish(refused).error(), kNotConnected);

  // A longer id never reaches the actor (whose stop would answer it back).
  auto oversized =
      rt.spawn(start_recording(actor.handle(), StartRecordingArgs{std::string(1 << 20, 's')}));
  EXPECT_EQ(finish(oversized).error(),
            QuorvelleError::invalid_argument("sessionId longer than 256 bytes"));
  EXPECT_TRUE(actor.idle());
}

TEST_F(FileCommandsTest, PauseAndResumeWaitForTheActorAsLongAsItTakes) {
  auto paused = rt.spawn(pause_recording(actor.handle()));
  auto pause = actor.next_as<command::PauseRecording>();
  // Far past the 90 s of a timed request: still waiting.
  rt.block_on(runtime::sleep(10min));
  EXPECT_FALSE(paused.is_finished());
  (void)pause.reply.send(std::expected<void, QuorvelleError>{});
  EXPECT_TRUE(finish(paused).has_value());

  auto resumed = rt.spawn(resume_recording(actor.handle()));
  (void)actor.next_as<command::ResumeRecording>().reply.send(std::expected<void, QuorvelleError>{});
  EXPECT_TRUE(finish(resumed).has_value());
}

TEST_F(FileCommandsTest, PendingRecordingsKeepTheOrderAndShowAMissingFolderAsQuestionMark) {
  auto listed = rt.spawn(get_pending_recordings(actor.handle()));
  (void)actor.next_as<command::GetPendingRecordings>().reply.send(std::vector<PendingRecording>{
      {10, "b.mp3", "2024-01-02"}, {std::nullopt, "loose.mp3", std::nullopt}, {5, "a.mp3", "A"}});
  const std::vector<PendingRecordingDto> expected = {
      {"2024-01-02", "b.mp3"}, {"?", "loose.mp3"}, {"A", "a.mp3"}};
  auto answer = finish(listed);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, expected);
  EXPECT_EQ(to_json(*answer).dump(),
            R"([{"dir":"2024-01-02","name":"b.mp3"},{"dir":"?","name":"loose.mp3"},)"
            R"({"dir":"A","name":"a.mp3"}])");
  // Given back, "?" is no folder at all.
  EXPECT_EQ(to_device_files(expected),
            (std::vector<PendingRecording>{{std::nullopt, "b.mp3", "2024-01-02"},
                                           {std::nullopt, "loose.mp3", std::nullopt},
                                           {std::nullopt, "a.mp3", "A"}}));

  auto failed = rt.spawn(get_pending_recordings(actor.handle()));
  (void)actor.next_as<command::GetPendingRecordings>().reply.send(
      std::unexpected(QuorvelleError::sync("file_list_timeout")));
  EXPECT_EQ(finish(failed).error(), QuorvelleError::sync("file_list_timeout"));
}

TEST_F(FileCommandsTest, SyncOfTwoFilesForwardsEveryProgressStepBeforeTheCompletion) {
  DeleteRecordingsArgs args{{{"2024-01-02", "x.mp3"}, {"2024-01-02", "y.wav"}}};
  auto synced = rt.spawn(sync_files(actor.handle(), args, events.emitter()));
  auto message = actor.next_as<command::SyncFiles>();
  EXPECT_EQ(message.recordings, to_device_files(args.files));
  const std::vector<SyncProgressDto> steps = {{0, 2, "2024-01-02/x.mp3", 0, 0},
                                              {1, 2, "2024-01-02/x.mp3", 300, 300},
                                              {1, 2, "2024-01-02/y.wav", 0, 0},
                                              {2, 2, "2024-01-02/y.wav", 120, 120}};
  for (const auto& step : steps) ASSERT_TRUE(message.progress.try_send(step).has_value());
  // The actor answers and lets go of the queue while the steps are still on their way.
  { auto released = std::move(message.progress); }
  (void)message.reply.send(
      SyncFilesReply{{"/cache/2024-01-02_x.mp3", "/cache/2024-01-02_y.wav.mp3"},
                     {{"2024-01-02", "x.mp3"}, {"2024-01-02", "y.wav"}}});
  EXPECT_TRUE(finish(synced).has_value());

  const auto all = events.all();
  ASSERT_EQ(all.size(), 5u);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(all[i].first, "quorvelle:sync_progress");
    EXPECT_EQ(all[i].second, json(to_json(steps[i])));
  }
  EXPECT_EQ(all[4].first, "quorvelle:sync_completed");
  EXPECT_EQ(all[4].second, json::parse(R"({"fileCount":2,
                            "localFiles":["/cache/2024-01-02_x.mp3","/cache/2024-01-02_y.wav.mp3"],
                            "deviceFiles":[{"dir":"2024-01-02","name":"x.mp3"},
                                           {"dir":"2024-01-02","name":"y.wav"}]})"));
}

TEST_F(FileCommandsTest, AnEmptySyncCompletesWithEmptyLists) {
  auto synced = rt.spawn(sync_files(actor.handle(), DeleteRecordingsArgs{}, events.emitter()));
  auto message = actor.next_as<command::SyncFiles>();
  EXPECT_TRUE(message.recordings.empty());
  (void)message.reply.send(SyncFilesReply{});
  { auto released = std::move(message.progress); }
  EXPECT_TRUE(finish(synced).has_value());
  ASSERT_EQ(events.names(), std::vector<std::string>{"quorvelle:sync_completed"});
  EXPECT_EQ(events.all()[0].second.dump(), R"({"deviceFiles":[],"fileCount":0,"localFiles":[]})");
}

TEST_F(FileCommandsTest, EveryFailedSyncIsAnnouncedAsAnObjectAndAnswered) {
  struct Row {
    const char* what;
    DeleteRecordingsArgs args;
    // none: refused before anything reaches the actor.
    std::optional<std::function<void(command::SyncFiles&)>> actor_does;
    QuorvelleError expected;
    // What the announcement names besides the error: the recordings written before it.
    json written = json::object();
  };
  const std::vector<Row> rows = {
      {"not connected",
       {{{"A", "a.mp3"}}},
       [](command::SyncFiles& m) { (void)m.reply.send(std::unexpected(kNotConnected)); },
       kNotConnected},
      {"reply dropped",
       {{{"A", "a.mp3"}}},
       [](command::SyncFiles& m) { auto dropped = std::move(m.reply); },
       QuorvelleError::internal("ACTOR_REPLY_FAILED")},
      // A recording listed without a folder goes to the actor without one, which refuses it.
      {"no folder",
       {{{"?", "loose.mp3"}}},
       [](command::SyncFiles& m) {
         EXPECT_EQ(m.recordings[0].dir, std::nullopt);
         (void)m.reply.send(std::unexpected(
             QuorvelleError::protocol("missing dir for download; expected folder name")));
       },
       QuorvelleError::protocol("missing dir for download; expected folder name")},
      {"unsafe name",
       {{{"A", "a.mp3"}, {"..", "b.mp3"}}},
       std::nullopt,
       QuorvelleError::invalid_argument("unsafe device file name")},
      {"command separator in a name",
       {{{"A", "a&b.mp3"}}},
       std::nullopt,
       QuorvelleError::invalid_argument("unsafe device file name")},
      {"a name over 256 bytes",
       {{{"A", std::string(257, 'a')}}},
       std::nullopt,
       QuorvelleError::invalid_argument("name longer than 256 bytes")},
      // The run ends at its first failure; what it wrote before stays, named for the UI.
      {"a run that ended after writing one",
       {{{"A", "a.mp3"}, {"A", "b.mp3"}, {"A", "c.mp3"}}},
       [](command::SyncFiles& m) {
         (void)m.reply.send(SyncFilesReply{
             {"/cache/A_a.mp3"},
             {{"A", "a.mp3"}},
             QuorvelleError::sync("recording arrived empty (not on the recorder): A/b.mp3")});
       },
       QuorvelleError::sync("recording arrived empty (not on the recorder): A/b.mp3"),
       {{"localFiles", {"/cache/A_a.mp3"}}, {"deviceFiles", {{{"dir", "A"}, {"name", "a.mp3"}}}}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    test::RecordedEvents seen;
    auto synced = rt.spawn(sync_files(actor.handle(), row.args, seen.emitter()));
    if (row.actor_does) {
      auto message = actor.next_as<command::SyncFiles>();
      (*row.actor_does)(message);
    }
    EXPECT_EQ(finish(synced).error(), row.expected);
    EXPECT_TRUE(actor.idle());
    ASSERT_EQ(seen.names(), std::vector<std::string>{"quorvelle:sync_failed"});
    json announced = {{"error", row.expected.display()}, {"retryCount", 0}};
    announced.update(row.written);
    EXPECT_EQ(seen.all()[0].second, announced);
  }
}

TEST_F(FileCommandsTest, DeleteRefusesAFolderlessOrUnsafeEntryBeforeSendingAnything) {
  struct Row {
    const char* what;
    DeleteRecordingsArgs args;
    QuorvelleError expected;
  };
  const std::vector<Row> rows = {
      {"folderless entry after a good one",
       {{{"A", "a.mp3"}, {"?", "loose.mp3"}}},
       QuorvelleError::invalid_argument("missing dir for delete; expected folder name")},
      {"path in the folder",
       {{{"A/B", "a.mp3"}}},
       QuorvelleError::invalid_argument("unsafe device file name")},
      {"empty name", {{{"A", ""}}}, QuorvelleError::invalid_argument("unsafe device file name")},
      {"a name of a megabyte",
       {{{"A", std::string(1 << 20, 'a')}}},
       QuorvelleError::invalid_argument("name longer than 256 bytes")},
      {"a folder over 256 bytes",
       {{{std::string(257, 'd'), "a.mp3"}}},
       QuorvelleError::invalid_argument("dir longer than 256 bytes")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto deleted = rt.spawn(delete_recordings(actor.handle(), row.args));
    EXPECT_EQ(finish(deleted).error(), row.expected);
    EXPECT_TRUE(actor.idle());
  }

  auto deleted = rt.spawn(
      delete_recordings(actor.handle(), DeleteRecordingsArgs{{{"A", "a.mp3"}, {"B", "b.mp3"}}}));
  auto message = actor.next_as<command::DeleteRecordings>();
  EXPECT_EQ(message.recordings, (std::vector<PendingRecording>{{std::nullopt, "a.mp3", "A"},
                                                               {std::nullopt, "b.mp3", "B"}}));
  EXPECT_EQ(message.attempts, std::nullopt);
  (void)message.reply.send(std::unexpected(QuorvelleError::sync("delete ack timeout")));
  EXPECT_EQ(finish(deleted).error(), QuorvelleError::sync("delete ack timeout"));
}

TEST_F(FileCommandsTest, StorageInfoIsAnsweredAsMegabytes) {
  auto storage = rt.spawn(get_storage_info(actor.handle()));
  (void)actor.next_as<command::GetStorageInfo>().reply.send(StorageReply{1024, 4096});
  auto answer = finish(storage);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(to_json(*answer).dump(), R"({"freeMb":1024,"totalMb":4096})");
}

TEST(FileCommandsClosedActor, SyncSaysItsMessageWasNotSentOthersThatTheActorIsClosed) {
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  auto handle = test::closed_handle(rt);
  test::RecordedEvents events;
  auto synced =
      rt.block_on(sync_files(handle, DeleteRecordingsArgs{{{"A", "a.mp3"}}}, events.emitter()));
  EXPECT_EQ(synced.error(), QuorvelleError::internal("ACTOR_SEND_FAILED"));
  ASSERT_EQ(events.names(), std::vector<std::string>{"quorvelle:sync_failed"});
  EXPECT_EQ(events.all()[0].second["error"], "internal error: ACTOR_SEND_FAILED");
  EXPECT_EQ(rt.block_on(get_storage_info(handle)).error(),
            QuorvelleError::internal("DEVICE_MANAGER_ACTOR_CLOSED"));
  EXPECT_EQ(rt.block_on(pause_recording(handle)).error(),
            QuorvelleError::internal("DEVICE_MANAGER_ACTOR_CLOSED"));
}

}  // namespace
}  // namespace tavio::quorvelle
