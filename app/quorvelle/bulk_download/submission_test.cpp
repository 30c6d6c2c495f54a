// Tasks reach the engine only for the run's signed-in user.

#include "app/quorvelle/bulk_download/submission.h"

#include <gtest/gtest.h>

#include "app/quorvelle/bulk_download/bulk_test_support.h"
#include "runtime/runtime.h"

namespace tavio::app::quorvelle {
namespace {

using boost::asio::awaitable;

struct EngineStub {
  EngineStub() : EngineStub(runtime::mpsc::channel<engine::SessionTask>(4)) {}
  explicit EngineStub(std::pair<runtime::mpsc::Sender<engine::SessionTask>,
                                runtime::mpsc::Receiver<engine::SessionTask>>
                          channel)
      : handle{std::move(channel.first),
               std::make_shared<engine::CredentialsCell>(),
               {},
               std::make_shared<runtime::Notify>(),
               std::make_shared<engine::NoteDefaultsCell>()},
        queue(std::move(channel.second)) {}
  void sign_in(std::string user, std::uint64_t generation) {
    auto slot = handle.credentials->try_lock();
    (*slot)->user_id = std::move(user);
    (*slot)->user_generation = generation;
  }
  engine::EngineHandle handle;
  std::optional<runtime::mpsc::Receiver<engine::SessionTask>> queue;
};

engine::SessionTask task_named(std::string id) {
  engine::SessionTask task;
  task.task_id = std::move(id);
  return task;
}

TEST(SubmitForUserTest, OnlyForTheRunsUser) {
  runtime::Runtime rt(runtime::Runtime::Options{.virtual_time = true});
  EngineStub engine;
  engine.sign_in("user-1", 4);
  rt.block_on([&]() -> awaitable<void> {
    auto queued = co_await submit_for_user(engine.handle, "user-1", task_named("a.mp3"));
    EXPECT_TRUE(queued.has_value());
    auto first = engine.queue->try_recv();
    CO_ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->task_id, "a.mp3");
    EXPECT_EQ(first->user_generation, 4u);

    engine.sign_in("user-2", 5);
    auto other = co_await submit_for_user(engine.handle, "user-1", task_named("b.mp3"));
    CO_ASSERT_TRUE(!other.has_value());
    EXPECT_EQ(other.error().display(), "Transfer error: signed-in user changed");
    EXPECT_FALSE(engine.queue->try_recv().has_value()) << "nothing was queued";

    engine.queue.reset();
    auto closed = co_await submit_for_user(engine.handle, "user-2", task_named("c.mp3"));
    CO_ASSERT_TRUE(!closed.has_value());
    EXPECT_EQ(closed.error().display(), "Transfer error: Engine channel closed");
  });
}

}  // namespace
}  // namespace tavio::app::quorvelle
