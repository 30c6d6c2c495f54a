// The backend's loop: ready work first, posted tasks in order on the main thread from any
// thread, the exit code of quit(), and nothing running once the loop is over.

#include <thread>

#include "shell/gtk/gui_test_harness.h"

namespace tavio::shell::gtk::test {
namespace {

using LoopTest = GtkBackendTest;

TEST_F(LoopTest, PostedTasksRunInOrderOnTheMainThreadAfterTheReadyWork) {
  std::vector<std::string> order;
  std::vector<int> from_thread;
  bool all_on_main = true;
  ASSERT_TRUE(backend_->post([&] { order.push_back("posted before run"); }));
  bool other_thread_is_main = true;
  int code = backend_->run(host_, [&] {
    order.push_back("ready");
    std::thread poster([&] {
      other_thread_is_main = backend_->is_main_thread();
      for (int i = 0; i < 100; ++i) {
        backend_->post([&, i] {
          all_on_main = all_on_main && backend_->is_main_thread();
          from_thread.push_back(i);
        });
      }
      backend_->post([&] { backend_->quit(7); });
    });
    poster.join();
    order.push_back("ready done");
  });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(order, (std::vector<std::string>{"ready", "ready done", "posted before run"}));
  ASSERT_EQ(from_thread.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(from_thread[i], i);
  EXPECT_TRUE(all_on_main);
  EXPECT_FALSE(other_thread_is_main);
  EXPECT_TRUE(backend_->is_main_thread());
  // The loop is over: nothing more is taken.
  EXPECT_FALSE(backend_->post([] {}));
}

TEST_F(LoopTest, QuitDropsTheTasksStillQueuedWithoutRunningThem) {
  auto witness = std::make_shared<int>(0);
  bool late_ran = false;
  int code = backend_->run(host_, [&] {
    backend_->post([&] { backend_->quit(3); });
    backend_->post([&late_ran, witness] { late_ran = true; });
  });
  EXPECT_EQ(code, 3);
  EXPECT_FALSE(late_ran);
  EXPECT_EQ(witness.use_count(), 1);
}

}  // namespace
}  // namespace tavio::shell::gtk::test
