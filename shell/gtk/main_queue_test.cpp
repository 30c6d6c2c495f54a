#include "shell/gtk/main_queue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace tavio::shell::gtk {
namespace {

// Runs the default main context until nothing is pending.
void drain_loop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(MainQueue, RunsTasksInPostingOrderOnlyOnceOpened) {
  MainQueue queue;
  std::vector<int> ran;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue.post([&ran, i] { ran.push_back(i); }));
  drain_loop();
  EXPECT_TRUE(ran.empty());  // nothing runs before the loop is ready

  queue.open();
  // A task that posts goes behind what was queued before it.
  ASSERT_TRUE(queue.post([&] { queue.post([&] { ran.push_back(99); }); }));
  ASSERT_TRUE(queue.post([&] { ran.push_back(5); }));
  drain_loop();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5, 99}));
}

TEST(MainQueue, KeepsEachThreadsOrderAndRunsEverythingOnTheLoopThread) {
  MainQueue queue;
  queue.open();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> off_loop{0};
  const auto loop_thread = std::this_thread::get_id();
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        queue.post([&, t, i] {
          if (std::this_thread::get_id() != loop_thread) ++off_loop;
          seen[t].push_back(i);
        });
      }
    });
  }
  for (auto& p : posters) p.join();
  drain_loop();
  EXPECT_EQ(off_loop.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(seen[t][i], i);
  }
}

TEST(MainQueue, ClosingDropsQueuedTasksUnrunAndRefusesNewOnes) {
  MainQueue queue;
  queue.open();
  auto witness = std::make_shared<int>(0);
  std::vector<int> ran;
  queue.post([&] {
    ran.push_back(1);
    queue.close();  // from inside a task: what follows must not run
  });
  queue.post([&, witness] { ran.push_back(2); });
  queue.post([&] { ran.push_back(3); });
  EXPECT_EQ(witness.use_count(), 2);
  drain_loop();
  EXPECT_EQ(ran, (std::vector<int>{1}));
  EXPECT_EQ(witness.use_count(), 1);  // the dropped task's captures are released
  EXPECT_TRUE(queue.is_closed());
  EXPECT_FALSE(queue.post([&] { ran.push_back(4); }));
  drain_loop();
  EXPECT_EQ(ran, (std::vector<int>{1}));
}

TEST(MainQueue, DestroyedQueueLeavesNoSourceBehind) {
  std::vector<int> ran;
  {
    MainQueue queue;
    queue.open();
    queue.post([&] { ran.push_back(1); });
  }
  drain_loop();  // would run a dangling source if one were left
  EXPECT_TRUE(ran.empty());
}

}  // namespace
}  // namespace tavio::shell::gtk
