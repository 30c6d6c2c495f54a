#include "app/ipc/capture_error_events.h"

#include <gtest/gtest.h>

#include "shell/headless/headless_run.h"
#include "shell/testing_support/test_app.h"

namespace tavio::app {
namespace {

// A headless application with one page, "main", allowed to listen.
std::unique_ptr<shell::HeadlessRun> headless_app() {
  auto backend = std::make_unique<shell::HeadlessBackend>();
  auto* headless = backend.get();
  auto app = shell::Builder().build(
      shell::test::context({shell::test::window("main")}, {{"plugin:event|listen", "main"}}),
      std::move(backend));
  if (!app.has_value()) {
    ADD_FAILURE() << app.error().message();
    return nullptr;
  }
  return std::make_unique<shell::HeadlessRun>(std::move(*app), *headless);
}

TEST(CaptureErrorEvents, ReachThePagesAsERRORWithTheCodeOnlyWhenThereIsOne) {
  auto run = headless_app();
  ASSERT_TRUE(run);
  auto page = run->page("main");
  ASSERT_TRUE(shell::test::answer(page->listen("ERROR")).ok);

  auto events = capture_events_for(run->app());
  events->emit_error("Data integrity issue detected: x. Please stop the recording.",
                     "RECORDING_FAILED");
  events->emit_error("Data integrity issue: y", std::nullopt);
  ASSERT_TRUE(page->wait_for_events(2, std::chrono::seconds(10)));
  auto seen = page->events();
  EXPECT_EQ(seen[0].payload,
            (nlohmann::json{{"message", "Data integrity issue detected: x. Please stop the recording."},
                            {"error_code", "RECORDING_FAILED"}}));
  EXPECT_EQ(seen[1].payload, (nlohmann::json{{"message", "Data integrity issue: y"}}));
}

TEST(CaptureErrorEvents, LevelsReachThePagesAsAUDIO_LEVELS) {
  auto run = headless_app();
  ASSERT_TRUE(run);
  auto page = run->page("main");
  ASSERT_TRUE(shell::test::answer(page->listen("AUDIO_LEVELS")).ok);

  capture_events_for(run->app())->emit_levels(AudioLevelsEvent{"speaker", {0, 0.5f, 0.5f, 0, 12.25f}, 17});
  ASSERT_TRUE(page->wait_for_events(1, std::chrono::seconds(10)));
  EXPECT_EQ(page->events()[0].payload,
            (nlohmann::json{{"source", "speaker"}, {"levels", {0.0, 0.5, 0.5, 0.0, 12.25}}, {"ts", 17}}));
}

TEST(CaptureAppFor, TakesThePlatformStateAndTellsThePages) {
  auto run = headless_app();
  ASSERT_TRUE(run);
  auto page = run->page("main");
  ASSERT_TRUE(shell::test::answer(page->listen("ERROR")).ok);
  // This application manages no audio platform: a start finds no backend to open anything with.
  audio::CaptureApp capture = capture_app_for(run->app());
  EXPECT_EQ(capture.backend, nullptr);
  EXPECT_EQ(capture.processes, nullptr);
  ASSERT_NE(capture.events, nullptr);
  ASSERT_NE(capture.files, nullptr);
  capture.events->emit_error("[MicrophoneV2 Error]: x", "AUDIO_MIC_RECORD_FAILED");
  ASSERT_TRUE(page->wait_for_events(1, std::chrono::seconds(10)));
  EXPECT_EQ(page->events()[0].payload,
            (nlohmann::json{{"message", "[MicrophoneV2 Error]: x"},
                            {"error_code", "AUDIO_MIC_RECORD_FAILED"}}));
}

}  // namespace
}  // namespace tavio::app
