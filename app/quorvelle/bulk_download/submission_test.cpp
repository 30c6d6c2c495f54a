// Tasks reach the engine only for the run's signed-in user.

#include "app/quorvelle/bulk_download/submission.h"

#include <gtest/gtest.h>

#include "app/quorvelle/bulk_download/bulk_test_support.h"
#include "runtime/runtime.h"

namespace tavio::app::quorvelle {
namespace {

using boost::asio::awaitable;

// An engine reduced to its queue and credentials: the test keeps the receiving end and reads what
// was submitted. The default queue has room for 4 tasks; a test that needs a full one passes its
// own channel.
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
  // Takes the lock without waiting and uses the result at once, so call it only while nothing else
  // holds the credentials.
  void sign_in(std::string user, std::uint64_t generation) {
    auto slot = handle.credentials->try_lock();
    (*slot)->user_id = std::move(user);
    (*slot)->user_generation = generation;
  }
  engine::EngineHandle handle;
  // Optional so that a test can drop the receiver, which closes the channel for the sender in
  // `handle`.
  std::optional<runtime::mpsc::Receiver<engine::SessionTask>> queue;
};

engine::SessionTask task_named(std::string id) {
  engine::SessionTask task;
  task.task_id = std::move(id);
  return task;
}

// Three submissions in turn: the right user, a run whose user has been replaced, and a closed
// channel. The first also shows the stamp: the task carries generation 4 from the sign-in.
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

    // The engine now belongs to user-2 while the run is still user-1's, so the task must be
    // refused before it reaches the queue.
    engine.sign_in("user-2", 5);
    auto other = co_await submit_for_user(engine.handle, "user-1", task_named("b.mp3"));
    CO_ASSERT_TRUE(!other.has_value());
    EXPECT_EQ(other.error().display(), "Transfer error: signed-in user changed");
    EXPECT_FALSE(engine.queue->try_recv().has_value()) << "nothing was queued";

    // Submitted for user-2, the one now signed in, so that the user check passes and the closed
    // channel is what fails.
    engine.queue.reset();
    auto closed = co_await submit_for_user(engine.handle, "user-2", task_named("c.mp3"));
    CO_ASSERT_TRUE(!closed.has_value());
    EXPECT_EQ(closed.error().display(), "Transfer error: Engine channel closed");
  });
}

TEST(SubmitForUserTest, AWaitForRoomEndsWithTheRunsToken) {
  runtime::Runtime rt(runtime::Runtime::Options{.virtual_time = true});
  // Room for one task: a.mp3 fills the queue and b.mp3 has to wait.
  EngineStub engine(runtime::mpsc::channel<engine::SessionTask>(1));
  engine.sign_in("user-1", 1);
  rt.block_on([&]() -> awaitable<void> {
    auto first = co_await submit_for_user(engine.handle, "user-1", task_named("a.mp3"));
    CO_ASSERT_TRUE(first.has_value());
    runtime::CancellationToken token;
    // The token is a parameter, not a capture: the lambda object is gone once this statement ends,
    // while the coroutine runs on and owns its parameters.
    rt.spawn_detached(
        [](runtime::CancellationToken t) -> awaitable<void> {
          co_await runtime::sleep(std::chrono::seconds(5));
          t.cancel();
        }(token),
        "cancel");
    bool dropped = false;
    auto task = task_named("b.mp3");
    // Its deleter frees nothing and only sets the flag, so `dropped` turns true when the last
    // owner lets go.
    auto witness = std::shared_ptr<bool>(&dropped, [](bool* flag) { *flag = true; });
    task.on_complete = [witness](engine::TaskOutcome) -> awaitable<void> { co_return; };
    // From here the completion object alone holds the witness, so the flag tells when the task is
    // destroyed.
    witness.reset();
    const auto start = runtime::now();
    auto second = co_await submit_for_user(engine.handle, "user-1", std::move(task), token);
    EXPECT_EQ(runtime::now() - start, std::chrono::seconds(5)) << "it waited for room until then";
    CO_ASSERT_TRUE(!second.has_value());
    EXPECT_EQ(second.error().display(), "Transfer error: Submission cancelled");
    EXPECT_TRUE(dropped) << "the task and its completion object are gone";
    // Reading a.mp3 also frees the one place in the queue, which the third submission below relies
    // on.
    auto queued = engine.queue->try_recv();
    CO_ASSERT_TRUE(queued.has_value());
    EXPECT_EQ(queued->task_id, "a.mp3");
    EXPECT_FALSE(engine.queue->try_recv().has_value()) << "the cancelled task never arrives";

    // With room the task is queued even when the token is already cancelled.
    auto third = co_await submit_for_user(engine.handle, "user-1", task_named("c.mp3"), token);
    EXPECT_TRUE(third.has_value());
  });
}

}  // namespace
}  // namespace tavio::app::quorvelle
