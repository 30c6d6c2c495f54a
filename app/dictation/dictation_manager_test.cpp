// The manager's process-wide state: pipeline transitions and the reset guard, ids, the
// configuration command's checks and log line, the accumulator and the chunk-timer slot.

#include "app/dictation/dictation_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/dictation/dictation_command_service.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"

namespace tavio::app::dictation {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using S = DictationPipelineState;

std::shared_ptr<DictationManager> make_manager() {
  return std::make_shared<DictationManager>(std::make_shared<DictationServices>());
}

TEST(DictationManager, ResetGuardReturnsProcessingToIdleAndLeavesAnythingElse) {
  testing::LogCapture logs;
  auto manager = make_manager();
  EXPECT_EQ(manager->pipeline_state(), S::IDLE);
  EXPECT_TRUE(manager->compare_and_swap_state(S::IDLE, S::RECORDING));
  EXPECT_FALSE(manager->compare_and_swap_state(S::IDLE, S::RECORDING));  // one start wins
  EXPECT_TRUE(manager->compare_and_swap_state(S::RECORDING, S::PROCESSING));
  { auto guard = manager->reset_guard(); }
  EXPECT_EQ(manager->pipeline_state(), S::IDLE);
  EXPECT_TRUE(logs.contains(
      "[Dictation] [DictationManager] Pipeline state reset to IDLE (ResetGuard dropped)"));

  // A new dictation started while the stop was processing: the guard must not end it.
  {
    auto guard = manager->reset_guard();
    manager->store_state(S::RECORDING);
    auto moved = std::move(guard);  // only the last owner acts
  }
  EXPECT_EQ(manager->pipeline_state(), S::RECORDING);
  EXPECT_TRUE(logs.contains(
      "[Dictation] [DictationManager] ResetGuard skipped reset (state=1, expected PROCESSING)"));
  EXPECT_EQ(manager->next_session(), 1u);
  EXPECT_EQ(manager->next_session(), 2u);
}

TEST(DictationManager, IdsAreReplacedClearedAndCopied) {
  auto manager = make_manager();
  EXPECT_FALSE(manager->get_current_dictation_ids());
  manager->set_current_dictation_ids({"a", "b"});
  manager->set_current_dictation_ids({"c", "d"});
  auto ids = manager->get_current_dictation_ids();
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->dictation_id, "c");
  EXPECT_EQ(ids->dictation_recording_id, "d");
  manager->clear_current_dictation_ids();
  EXPECT_FALSE(manager->get_current_dictation_ids());
}

DictationConfigArgs args(std::string url, std::string token = "tok-SECRET") {
  DictationConfigArgs a;
  a.transcription_base_url = std::move(url);
  a.auth_token = std::move(token);
  a.languages = {"en", "de"};
  a.country = "DE";
  return a;
}

TEST(DictationConfigCommand, RefusedUrlsLeaveTheStoredConfigurationUnchanged) {
  testing::LogCapture logs;
  runtime::Runtime rt(runtime::Runtime::Options{.worker_threads = 1});
  DictationCommandService service(make_manager(), nullptr);
  auto set = [&](DictationConfigArgs a) { return rt.block_on(service.set_config(std::move(a))); };
  auto stored = [&] {
    return rt.block_on([&]() -> awaitable<DictationConfig> {
      auto guard = co_await service.manager()->config().read();
      co_return *guard;
    });
  };

  EXPECT_FALSE(rt.block_on(service.is_configured()));
  ASSERT_TRUE(set(args("HTTPS://Svc.example.test:8443/v1/path?x=1")));
  EXPECT_TRUE(rt.block_on(service.is_configured()));
  EXPECT_EQ(stored().transcription_base_url, "HTTPS://Svc.example.test:8443/v1/path?x=1");
  logs.clear();

  struct Case {
    std::string url;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"http://svc.example.test", "transcription_base_url: Base URL must use HTTPS"},
      {"https://user@svc.example.test",
       "transcription_base_url: Base URL must not contain credentials"},
      {"https://:pw@svc.example.test",
       "transcription_base_url: Base URL must not contain credentials"},
      {"https://user:pw@svc.example.test/x",
       "transcription_base_url: Base URL must not contain credentials"},
  };
  for (const auto& c : cases) {
    auto refused = set(args(c.url, "other-token"));
    ASSERT_FALSE(refused) << c.url;
    EXPECT_EQ(refused.error(), c.error);
    EXPECT_EQ(stored().transcription_base_url, "HTTPS://Svc.example.test:8443/v1/path?x=1");
    EXPECT_EQ(stored().auth_token, "tok-SECRET");
  }
  auto empty = set(args(""));
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().starts_with("transcription_base_url: Invalid base URL: "))
      << empty.error();
  EXPECT_GT(empty.error().size(), std::string("transcription_base_url: Invalid base URL: ").size());
  EXPECT_TRUE(logs.records().empty()) << "a refusal writes no log line";
}

TEST(DictationConfigCommand, TheUpdateReplacesEverythingAndLogsOnlyTheHost) {
  testing::LogCapture logs;
  runtime::Runtime rt(runtime::Runtime::Options{.worker_threads = 1});
  DictationCommandService service(make_manager(), nullptr);
  auto first = args("https://svc.example.test:8443/v1/dictation");
  first.user_context = UserContext{"d", "s", std::nullopt, "en", std::nullopt, "Dr", "Jane", "Roe"};
  ASSERT_TRUE(rt.block_on(service.set_config(first)));
  EXPECT_TRUE(logs.contains(
      "[Dictation] [DictationManager] Config updated: transcription_base_url=Some(\"svc.example."
      "test:8443\"), languages=[\"en\", \"de\"], has_user_context=true"));

  auto second = args("https://svc.example.test", "");
  second.languages.clear();
  second.country.reset();
  ASSERT_TRUE(rt.block_on(service.set_config(second)));
  EXPECT_TRUE(
      logs.contains("transcription_base_url=Some(\"svc.example.test\"), languages=[], "
                    "has_user_context=false"));
  const auto config = rt.block_on([&]() -> awaitable<DictationConfig> {
    auto guard = co_await service.manager()->config().read();
    co_return *guard;
  });
  EXPECT_FALSE(config.user_context);  // not merged with the earlier one
  EXPECT_FALSE(config.country);
  EXPECT_EQ(config.auth_token, "");
  auto settings = transcription_settings(config);
  ASSERT_TRUE(settings);  // an empty token still counts as set
  EXPECT_EQ(settings->auth_token, "");
  EXPECT_EQ(logs.first_mention("tok-SECRET"), std::nullopt);
  EXPECT_EQ(logs.first_mention("Jane"), std::nullopt);
  EXPECT_EQ(logs.first_mention("/v1/dictation"), std::nullopt);
}

TEST(DictationConfig, LoggedHostForms) {
  EXPECT_EQ(logged_host(std::nullopt), "None");
  EXPECT_EQ(logged_host("https:x"), "Some(\"?\")");
  EXPECT_EQ(logged_host("https://h:1/a/b"), "Some(\"h:1\")");
  EXPECT_EQ(logged_host("https://h"), "Some(\"h\")");
  EXPECT_EQ(logged_host("https://h?token=abc"), "Some(\"h\")");  // never a query
  EXPECT_FALSE(transcription_settings(DictationConfig{}));
  DictationConfig url_only;
  url_only.transcription_base_url = "https://h";
  EXPECT_FALSE(transcription_settings(url_only));
}

TEST(TranscriptAccumulator, KeepsNonBlankTextsInIndexOrder) {
  TranscriptAccumulator acc;
  EXPECT_EQ(acc.dispatch_chunk(), 0u);
  EXPECT_EQ(acc.dispatch_chunk(), 1u);
  EXPECT_EQ(acc.dispatch_chunk(), 2u);
  EXPECT_EQ(acc.pending(), 3u);
  acc.record_chunk_text(2, "third ");
  acc.record_chunk_text(1, " \t\u00a0\u3000");  // Unicode white space only: dropped
  acc.record_chunk_text(0, "first");
  EXPECT_EQ(acc.pending(), 0u);
  EXPECT_EQ(acc.accumulated_text(), "first\nthird ");
  acc.record_chunk_text(0, "again");  // replaces; pending stays at 0
  EXPECT_EQ(acc.pending(), 0u);
  EXPECT_EQ(acc.accumulated_text(), "again\nthird ");
  acc.chunk_failed();
  EXPECT_EQ(acc.pending(), 0u);
  acc.reset();
  EXPECT_EQ(acc.accumulated_text(), "");
  EXPECT_EQ(acc.next_index(), 0u);
}

TEST(ChunkTimerSlot, StartReplacesTheRunningTimerAndAbortWaitsForItsEnd) {
  // Real time: the timers' hour-long sleeps must end only by being aborted.
  runtime::Runtime rt(runtime::Runtime::Options{.worker_threads = 2});
  auto manager = make_manager();
  // Nothing registered: returns at once.
  rt.block_on(manager->abort_chunk_timer());
  EXPECT_FALSE(manager->take_chunk_timer_handle());

  auto ended = std::make_shared<std::vector<int>>();
  auto started = std::make_shared<std::atomic<int>>(0);
  auto timer = [ended, started](int n) -> std::function<awaitable<void>()> {
    return [ended, started, n]() -> awaitable<void> {
      struct Mark {
        std::shared_ptr<std::vector<int>> ended;
        int n;
        ~Mark() { ended->push_back(n); }
      } mark{ended, n};
      started->store(n);
      co_await runtime::sleep(1h);
    };
  };
  auto wait_started = [&](int n) {
    for (int i = 0; i < 500 && started->load() != n; ++i) std::this_thread::sleep_for(2ms);
    return started->load() == n;
  };
  rt.block_on(manager->start_chunk_timer(timer(1)));
  ASSERT_TRUE(wait_started(1));
  rt.block_on(manager->start_chunk_timer(timer(2)));
  EXPECT_EQ(*ended, std::vector<int>{1});  // the first was ended before the second started
  ASSERT_TRUE(wait_started(2));
  rt.block_on(manager->abort_chunk_timer());
  EXPECT_EQ(*ended, (std::vector<int>{1, 2}));
  EXPECT_FALSE(manager->take_chunk_timer_handle());
}

}  // namespace
}  // namespace tavio::app::dictation
